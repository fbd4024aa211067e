#pragma once

#include "hwlink/msg/HwCmd.h"

#include <cstdint>

// One block of captured samples of one capture unit and data type, on its way from the
// sample-data decoder to capture control. The command holds a copy of the bytes in a buffer
// of the process-wide pool, given back when the command is deleted.
class HwCmdSampleData : public HwCmd
{
public:
    HwCmdSampleData(quint32 captureUnitUuid, const uint8_t* bytes, quint32 length, quint32 dataType,
                    bool lastPacket);
    ~HwCmdSampleData() override;
    HwCmdSampleData(const HwCmdSampleData&) = delete;
    HwCmdSampleData& operator=(const HwCmdSampleData&) = delete;

    void ToString(QString& text) const override;

    quint32 getCaptureUnitUuid() const { return captureUnitUuid; }
    const uint8_t* getData() const { return data; }
    quint32 getDataLength() const { return dataLength; }
    quint32 getDataType() const { return dataType; }
    bool getLastPacket() const { return lastPacket; }

private:
    quint32 captureUnitUuid;
    uint8_t* data;
    quint32 dataLength;
    quint32 dataType;
    bool lastPacket;
};
