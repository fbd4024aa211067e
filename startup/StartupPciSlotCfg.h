#pragma once

#include "startup/StartupFpgaCfg.h"

#include <QList>
#include <QString>

class PciBoardAccess;

// A PciSlot entry of StartUp.cfg, bound to the board found at its bus address.
struct StartupPciSlotCfg
{
    QString bus;  // the board's PCI address text, such as 01:00.0
    QString slot; // for log lines
    // The board's driver, not owned; null until the hardware is attached and when no board
    // answers to the bus text.
    PciBoardAccess* driver = nullptr;
    QList<StartupFpgaCfg> fpgas;
};
