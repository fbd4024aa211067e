#pragma once

#include <QString>
#include <QtGlobal>

// One line of PciSlots.cfg: a slot's PCI address as it ends the board's device path, and the
// slot's number.
struct PciSlotEntry
{
    QString pciBus;
    qint16 slotNr = 0;
};

// One detected board.
struct PciBoard
{
    QString name;           // the device-node prefix, such as xdma0
    QString pciPath;        // the PCI device path from the class listing
    QString pciBus;         // the last 7 characters of pciPath, such as 01:00.0
    qint16 pciChannel = -1; // the number in name; -1 unless name holds exactly one group of digits
    qint16 slotNr = -1;     // from PciSlots.cfg
};
