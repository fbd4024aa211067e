#pragma once

#include "hwlink/msg/HwCmd.h"

// One access to a 32-bit register of the probe FPGA (probeAccess, with bank and index) or of
// the target IP behind a link (ipAccess, the link number in index). type 0 is a read, whose
// value comes back in data; any other type writes data under mask.
class HwCmdMmrAccess : public HwCmd
{
public:
    HwCmdMmrAccess() : HwCmd(kTypeMmrAccess) {}

    void ToString(QString& text) const override;

    bool getWrite() const { return write; }
    void setWrite(bool value) { write = value; }
    quint32 getAddress() const { return address; }
    void setAddress(quint32 value) { address = value; }
    quint32 getData() const { return data; }
    void setData(quint32 value) { data = value; }
    quint32 getMask() const { return mask; }
    void setMask(quint32 value) { mask = value; }
    bool getProbeAccess() const { return probeAccess; }
    void setProbeAccess(bool value) { probeAccess = value; }
    bool getIpAccess() const { return ipAccess; }
    void setIpAccess(bool value) { ipAccess = value; }
    quint32 getBank() const { return bank; }
    void setBank(quint32 value) { bank = value; }
    quint32 getIndex() const { return index; }
    void setIndex(quint32 value) { index = value; }
    // Not getType: that is the command's type code.
    quint32 getAccessType() const { return type; }
    void setAccessType(quint32 value) { type = value; }
    quint32 getMode() const { return mode; }
    void setMode(quint32 value) { mode = value; }

    bool isRead() const { return type == 0; }

private:
    bool write = false; // from the client request; shown in texts only
    quint32 address = 0;
    quint32 data = 0;
    quint32 mask = 0;
    bool probeAccess = false;
    bool ipAccess = false;
    quint32 bank = 0;
    quint32 index = 0;
    quint32 type = 0;
    quint32 mode = 0;
};
