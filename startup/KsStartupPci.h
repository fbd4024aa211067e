#pragma once

#include "startup/KsStartup.h"

class PciIntf;

// The start-up of the box's PCIe boards. No board configuration exists yet, so a run
// compares and updates nothing and asks for no restart.
class KsStartupPci : public KsStartup
{
    Q_OBJECT
public:
    explicit KsStartupPci(PciIntf* pci, QObject* parent = nullptr);

protected:
    VelRes Attach() override;
    VelRes ConfigureBoards(KsStartupFeedback* feedback) override;

private:
    PciIntf* pci;
};
