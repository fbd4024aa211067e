#pragma once

#include <QString>

// Where the transceiver DRP files of a unit are, as the start-up configuration gives them. The
// start-up run (KsStartup, built above this library) answers; the probe interfaces ask when
// they set up their units.
class DrpFolderSource
{
public:
    // The USB probe's folder.
    virtual QString getTransceiverDrpFolder() const = 0;
    // The folder of the board at that PCI address.
    virtual QString getTransceiverDrpFolder(const QString& pciBus) const = 0;

protected:
    ~DrpFolderSource() = default;
};
