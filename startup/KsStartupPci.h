#pragma once

#include "startup/KsBoxSettings.h"
#include "startup/KsStartup.h"
#include "startup/StartupPciSlotCfg.h"

#include <QList>

class KsStartupCfgPci;
class PciIntf;

// The start-up of the box's PCIe boards: binds each PciSlot entry of StartUp.cfg to the board
// at its bus address, brings each board to the FPGA firmware and embedded software its entry
// names and programs the box reboot that a new firmware needs.
class KsStartupPci : public KsStartup
{
    Q_OBJECT
public:
    // pci may be null: no slot then finds a board.
    explicit KsStartupPci(PciIntf* pci, QObject* parent = nullptr);

    // The PciSlot entries after the run, with their boards' drivers; empty before.
    QList<StartupPciSlotCfg> getPciSlots() const;
    // Read from the administrator's settings file when the object is made.
    const KsBoxSettings& getBoxSettings() const { return settings; }
    void setBoxSettings(const KsBoxSettings& value) { settings = value; }

protected:
    std::unique_ptr<KsStartupCfg> CreateCfg() override;
    VelRes AttachHardware() override;
    VelRes ConfigureBoards(KsStartupFeedback* feedback) override;

    KsStartupCfgPci* getPciCfg() const;

private:
    PciIntf* pci;
    KsBoxSettings settings;
};
