#pragma once

#include "hwlink/usb/UsbIntf.h"

#include <QString>

#include <memory>

// The hot-plug watcher on Linux, over a sysfs folder of USB devices (the platform gives it:
// /sys/bus/usb/devices on a real machine). Each entry of the folder is a device folder holding
// at least idVendor and idProduct (hexadecimal), and product (the description) and bcdDevice
// where the device has them; entries without idVendor (interfaces, hubs' ports) and those whose
// names begin with "." are not devices. From these files the watcher forms the hardware id
// "USB\VID_vvvv&PID_pppp&REV_rrrr" that the portable parser reads.
//
// A worker thread, "PlugUnplugLinuxWorker", compares the probes in the folder with those it
// saw last: a new one gives DeviceConnected, one that has gone DeviceDisconnected, both with
// UsbIntf::Ftdi and queued to the watcher's own thread. It looks again whenever the kernel
// announces a device event, whenever the folder or a device folder in it changes, and at least
// once a second; it ends within one look when stopped.
class UsbIntfLinux : public UsbIntf
{
    Q_OBJECT
public:
    static constexpr int kRescanMs = 1000;

    explicit UsbIntfLinux(const QString& sysfsRoot, QObject* parent = nullptr);
    // Stops the worker.
    ~UsbIntfLinux() override;

    VelRes Start() override;
    QList<UsbDeviceInfo> DeviceList() override;
    void Stop();

    QString getSysfsRoot() const { return root; }

    // The probes of a sysfs folder, each with its entry's name, in name order.
    struct Probe
    {
        QString name;
        UsbDeviceInfo info;
    };
    static QList<Probe> ScanProbes(const QString& sysfsRoot);

private:
    class Watcher;

    void Announce(bool connected);

    QString root;
    std::unique_ptr<Watcher> watcher;
};
