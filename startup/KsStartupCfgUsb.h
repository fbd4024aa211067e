#pragma once

#include "startup/KsStartupCfg.h"
#include "startup/StartupUsbDeviceCfg.h"

#include <QList>

// The UsbDevice entries of StartUp.cfg, whose paths are relative to the application folder
// (folder="/cfg/boards/fpga/drp"). Preparing copies the USB probe bundle out of the program's
// resources, so that StartUp.cfg and the DRP files it names are on disk:
//   :/probe_ul9m_1u/StartUp.cfg     -> cfg/StartUp.cfg
//   :/probe_ul9m_1u/ul9m_1u.bit     -> cfg/boards/fpga/ul9m_1u.bit
//   :/probe_ul9m_1u_drp/<each file> -> cfg/boards/fpga/drp/<the same name>
// A file on disk with the bundle's content stays as it is; any other is replaced.
class KsStartupCfgUsb : public KsStartupCfg
{
public:
    VelRes Prepare() override;
    void Parse(const QDomElement& root) override;
    QString DrpFolder() const override;

    const QList<StartupUsbDeviceCfg>& getUsbDevices() const { return usbDevices; }

    // Copies source to target unless target already holds the same bytes (and overwrite is
    // false). An existing target is removed first, even a read-only one.
    static VelRes CopyResourceFile(const QString& source, const QString& target, bool overwrite);
    // Creates the folder with its missing parents.
    static VelRes MakeFolder(const QString& folder);

private:
    static VelRes CopyDrpFiles(const QString& drpFolder);

    QList<StartupUsbDeviceCfg> usbDevices;
};
