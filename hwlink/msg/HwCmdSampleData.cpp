/*
 * Keeps its own copy of the sample bytes in a pool buffer for as long as the command lives, so the
 * caller may reuse its bytes after construction.
 */
#include "hwlink/msg/HwCmdSampleData.h"

#include "hwlink/core/BufferPool.h"

#include <cstring>

HwCmdSampleData::HwCmdSampleData(quint32 captureUnitUuid, const uint8_t* bytes, quint32 length,
                                 quint32 dataType, bool lastPacket)
    : HwCmd(kTypeSampleData), captureUnitUuid(captureUnitUuid), data(BufferPool::Instance().Get(length)),
      dataLength(length), dataType(dataType), lastPacket(lastPacket)
{
    // With length 0 bytes may be null, which memcpy does not allow.
    if (length > 0)
        std::memcpy(data, bytes, length);
}

HwCmdSampleData::~HwCmdSampleData()
{
    // Matches the Get in the constructor, which is made for length 0 too.
    BufferPool::Instance().Release(data);
}

void HwCmdSampleData::ToString(QString& text) const
{
    VelCmd::ToString(text);
    text += QString("captureUnitUuid : %1\ndata length : %2\ndataType : %3\nlastPacket : %4")
                .arg(captureUnitUuid)
                .arg(dataLength)
                .arg(dataType)
                .arg(lastPacket ? 1 : 0);
}
