#pragma once

#include "hwlink/PciIntf.h"
#include "hwlink/ProbesIntf.h"

// Box mode: the capture units of the box's PCIe boards. No PCIe link exists on this
// machine yet, so board detection finds no channel, and a firmware page goes nowhere.
class ProbesIntfRemote : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfRemote(QObject* parent = nullptr);

    PciIntf* getPciIntf() { return &pci; }

    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    bool isLocal() const override { return false; }

private:
    PciIntf pci;
};
