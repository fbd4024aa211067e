/*
 * Forwards each call to a backend that Open creates for its channel number. Until then the calls
 * that return a code give HwPcieBoardNotOpen, WakeReader does nothing and the two texts are empty.
 * Standard library types of the backend become Qt types here.
 */
#include "hwlink/pcie/PciDriver.h"

#include "common/KsErrorCodes.h"
#include "platform/xdma/XdmaPlatform.h"

PciDriver::PciDriver(QObject* parent) : LoggingQObject(parent) {}

PciDriver::~PciDriver() = default;

quint32 PciDriver::Open(int channel)
{
    // The backend stays set when its own Open fails, so Problem can still ask it for the reason.
    backend = XdmaPlatform::CreateChannel(channel);
    return backend->Open();
}

quint32 PciDriver::Read(quint8* buffer, quint32& length, const std::atomic<bool>& stopFlag)
{
    length = 0;
    if (!backend)
        return KsErr::HwPcieBoardNotOpen;
    uint32_t got = 0;
    const quint32 code = backend->Read(buffer, kReadBufferSize, got, stopFlag);
    length = got;
    return code;
}

void PciDriver::WakeReader()
{
    if (backend)
        backend->WakeReader();
}

quint32 PciDriver::Write(const quint8* buffer, quint32 length)
{
    return backend ? backend->Write(buffer, length) : KsErr::HwPcieBoardNotOpen;
}

quint32 PciDriver::ReadRegister(quint32 address, quint32& value)
{
    if (!backend)
        return KsErr::HwPcieBoardNotOpen;
    uint32_t word = 0;
    const quint32 code = backend->ReadRegister(address, word);
    // value is written only on success; ReadFpgaRegister relies on this to keep what the caller's
    // value held.
    if (code == 0)
        value = word;
    return code;
}

quint32 PciDriver::WriteRegister(quint32 address, quint32 value)
{
    return backend ? backend->WriteRegister(address, value) : KsErr::HwPcieBoardNotOpen;
}

QString PciDriver::FileIdsText() const
{
    return backend ? QString::fromStdString(backend->FileIdsText()) : QString();
}

QString PciDriver::Problem() const
{
    return backend ? QString::fromStdString(backend->Problem()) : QString();
}
