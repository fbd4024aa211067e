#pragma once

#include "startup/KsStartupCfg.h"
#include "startup/StartupPciSlotCfg.h"

#include <QList>

// The PciSlot entries of StartUp.cfg. Their paths stand as written: full paths on the box.
class KsStartupCfgPci : public KsStartupCfg
{
public:
    // Nothing to prepare on the box.
    VelRes Prepare() override { return VelRes(); }
    void Parse(const QDomElement& root) override;
    QString DrpFolder(const QString& pciBus) const override;

    QList<StartupPciSlotCfg>& getPciSlots() { return pciSlots; }
    const QList<StartupPciSlotCfg>& getPciSlots() const { return pciSlots; }

private:
    QList<StartupPciSlotCfg> pciSlots;
};
