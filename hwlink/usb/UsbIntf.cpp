/*
 * Recognises a probe by its USB ids and description, and takes the two ids out of a hardware id
 * string. ParseHardwareId fills the ids that IdentifyDevice then checks. The constructor registers
 * the vendor type with Qt, so that queued signals can carry it.
 */
#include "hwlink/usb/UsbIntf.h"

#include <QStringList>

UsbIntf::UsbIntf(QObject* parent) : LoggingQObject(parent)
{
    RegisterTypes();
}

void UsbIntf::RegisterTypes()
{
    static const int id = qRegisterMetaType<UsbIntf::Vendor>("UsbIntf::Vendor");
    Q_UNUSED(id);
}

void UsbIntf::IdentifyDevice(UsbDeviceInfo& info)
{
    // When nothing matches, vendor keeps the value it came with.
    if (info.vendorId != kProbeVendorId || info.productId != kProbeProductId)
        return;
    for (const char* text : {"FTDI FT600 USB", "FTDI SuperSpeed-FIFO Bridge", "Velmora"}) {
        if (info.description.contains(QLatin1String(text), Qt::CaseSensitive)) {
            info.vendor = Ftdi;
            return;
        }
    }
}

void UsbIntf::ParseHardwareId(const QString& hardwareId, quint16& vendorId, quint16& productId)
{
    QString text = hardwareId;
    const int first = text.indexOf('\\');
    // "USB\VID_0403&PID_601E\7" first loses "USB\" and then "\7"; the parts "VID_0403" and
    // "PID_601E" remain and give 0x0403 and 0x601E.
    if (first >= 0)
        text = text.mid(first + 1);
    const int last = text.lastIndexOf('\\');
    if (last >= 0)
        text = text.left(last);
    const QStringList parts = text.split('&', Qt::SkipEmptyParts);
    vendorId = 0;
    productId = 0;
    if (parts.size() <= 1)
        return;
    auto hex = [](QString part, const char* prefix) {
        part.remove(QLatin1String(prefix), Qt::CaseSensitive);
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok, 16);
        return ok ? quint16(value & 0xFFFF) : quint16(0);
    };
    vendorId = hex(parts[0], "VID_");
    productId = hex(parts[1], "PID_");
}
