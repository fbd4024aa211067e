#pragma once

#include "hwlink/PciIntf.h"
#include "hwlink/probes/ProbesIntf.h"

// Box mode: the capture units of the box's PCIe boards. No PCIe link exists on this machine
// yet, so board detection finds no channel, no unit has a KCom encoder, and a firmware page
// goes nowhere.
class ProbesIntfRemote : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfRemote(QObject* parent = nullptr);

    PciIntf* getPciIntf() { return &pci; }

    VelRes Open() override;
    // Each unit's DRP folder: the one of the PciSlot entry of its PCI address.
    VelRes StartUp(KsStartup* startup) override;
    KComIntf* GetKComIntf(qint32 key) override;
    bool isLocal() const override { return false; }

private:
    PciIntf pci;
};
