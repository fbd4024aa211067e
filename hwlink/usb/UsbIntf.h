#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QList>
#include <QMetaType>
#include <QString>

struct UsbDeviceInfo;

// The USB hot-plug watcher: tells the local probe interface when an FT600 probe is plugged in
// or removed, and lists the probes attached now. Its signals are emitted on the thread the
// watcher lives on (the main thread).
class UsbIntf : public LoggingQObject
{
    Q_OBJECT
public:
    enum Vendor : qint32
    {
        None = 0, // a device that is not a probe
        Ftdi = 2  // an FT600 probe
    };
    Q_ENUM(Vendor)

    static constexpr quint16 kProbeVendorId = 0x0403;
    static constexpr quint16 kProbeProductId = 0x601E;

    explicit UsbIntf(QObject* parent = nullptr);

    // Starts watching, then announces a probe that is already attached (once, with
    // DeviceConnected on the caller's thread). Always succeeds.
    virtual VelRes Start() = 0;
    // The attached probes in enumeration order.
    virtual QList<UsbDeviceInfo> DeviceList() = 0;

    // Sets vendor to Ftdi when the ids are the probe's and the description holds, in this
    // letter case, one of the probe's texts.
    static void IdentifyDevice(UsbDeviceInfo& info);
    // A hardware id such as "USB\VID_0403&PID_601E&REV_0100": the ids in hexadecimal after
    // "VID_" and "PID_" (case-sensitive); a part that is no number gives 0, a number keeps its
    // low 16 bits. Without two "&"-separated parts both are 0.
    static void ParseHardwareId(const QString& hardwareId, quint16& vendorId, quint16& productId);

    static void RegisterTypes();

signals:
    void DeviceConnected(UsbIntf::Vendor vendor);
    void DeviceDisconnected(UsbIntf::Vendor vendor);
};

Q_DECLARE_METATYPE(UsbIntf::Vendor)

// One entry of the device list.
struct UsbDeviceInfo
{
    UsbIntf::Vendor vendor = UsbIntf::None;
    QString description;
    quint16 vendorId = 0;
    quint16 productId = 0;
};
