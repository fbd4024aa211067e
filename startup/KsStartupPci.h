#pragma once

#include "startup/KsBoxSettings.h"
#include "startup/KsStartup.h"
#include "startup/StartupPciSlotCfg.h"

#include <QList>

class PciIntf;

// The start-up of the box's PCIe boards: brings each slot's board to the FPGA firmware and
// embedded software its PciSlot entry names and programs the box reboot that a new firmware
// needs.
class KsStartupPci : public KsStartup
{
    Q_OBJECT
public:
    explicit KsStartupPci(PciIntf* pci, QObject* parent = nullptr);

    // The PciSlot entries with their boards' drivers.
    const QList<StartupPciSlotCfg>& getPciSlots() const { return pciSlots; }
    void setPciSlots(const QList<StartupPciSlotCfg>& value) { pciSlots = value; }
    // Read from the administrator's settings file when the object is made.
    const KsBoxSettings& getBoxSettings() const { return settings; }
    void setBoxSettings(const KsBoxSettings& value) { settings = value; }

protected:
    VelRes Attach() override;
    VelRes ConfigureBoards(KsStartupFeedback* feedback) override;

private:
    PciIntf* pci;
    KsBoxSettings settings;
    QList<StartupPciSlotCfg> pciSlots;
};
