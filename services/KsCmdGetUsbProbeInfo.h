/*
 * Asks for the USB probe's serial number, FPGA details and firmware page flags; the answer is
 * written through a pointer instead of into the command's result.
 */
#pragma once

#include "base/KsCmd.h"

#include <QString>

// What the GetUsbProbeInfo RPC reports; the server fills the producer's record.
struct KsUsbProbeInfo
{
    QString serialNumber;
    quint32 fpgaRevision = 0;
    quint32 fpgaBuild = 0;
    bool isPageFactory = false;
    bool isPageGolden = false;
};

class KsCmdGetUsbProbeInfo : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdGetUsbProbeInfo);

    KsCmdGetUsbProbeInfo() : KsCmd(kType, 0) {}

    KsUsbProbeInfo* getInfo() const { return info; }
    void setInfo(KsUsbProbeInfo* value) { info = value; }

private:
    // Not owned; when null, KsCmdHandler fills a scratch record and the values are lost.
    KsUsbProbeInfo* info = nullptr;
};
