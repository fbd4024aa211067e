#pragma once

#include "hwlink/PciIntf.h"
#include "hwlink/ProbesIntf.h"

// Box mode: the capture units of the box's PCIe boards. No PCIe link exists on this
// machine yet, so board detection finds no channel.
class ProbesIntfRemote : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfRemote(QObject* parent = nullptr);

    VelRes Open() override;
    void Close() override;
    VelRes StartUp(KsStartup* startup) override;
    KComIntf* GetKComIntf(quint32 unitUuid) override;
    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    bool isLocal() const override { return false; }

    PciIntf* getPciIntf() { return nullptr; }
};
