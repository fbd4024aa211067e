#pragma once

#include "base/VelRes.h"
#include "startup/StartupFpgaCfg.h"

#include <QString>

class QDomElement;

// The contents of StartUp.cfg as one start-up variant reads them: the PCIe variant its
// PciSlot entries, the USB variant its UsbDevice entries, so one file serves both.
//
// The file (cfg/StartUp.cfg of the application folder):
//   <Root id="7331a7ce-cc48-11ec-9d64-0242ac120002">
//     <PciSlot bus="01:00.0" slot="1"> or <UsbDevice>
//       <Fpga>
//         <Firmware disabled="0" revision="1.5.0" jtagTarget=".." jtagFreq="15000000"
//                   bitFile=".." hwDevice=".."/>
//         <EmbeddedSw disabled="0" revision="2.4" firmwareFile=".."/>
//         <TransceiverDrp folder=".."/>
// Tags are matched exactly and anything else is skipped with its content; a missing attribute
// reads as empty ("0" for the numbers), a number that does not read counts as 0.
class KsStartupCfg
{
public:
    static constexpr const char* kFileKindId = "7331a7ce-cc48-11ec-9d64-0242ac120002";

    virtual ~KsStartupCfg() = default;
    // Runs before the file is read.
    virtual VelRes Prepare() = 0;
    // The first element of the document; nothing is read unless its tag is Root.
    virtual void Parse(const QDomElement& root) = 0;

    // The DRP folder of the first Fpga entry of the first UsbDevice entry.
    virtual QString DrpFolder() const { return QString(); }
    // The first non-empty DRP folder of an Fpga entry whose PciSlot has that bus text.
    virtual QString DrpFolder(const QString& pciBus) const
    {
        Q_UNUSED(pciBus);
        return QString();
    }

    static QString FilePath();

protected:
    // An Fpga element; the paths of its entries are basePath followed directly by the
    // attribute's text.
    static StartupFpgaCfg ParseFpga(const QDomElement& element, const QString& basePath);
};
