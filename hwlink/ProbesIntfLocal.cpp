/*
 * Client-mode variant whose probe operations report fixed errors without touching hardware.
 */
#include "hwlink/ProbesIntfLocal.h"

#include "server/KsErrorCodes.h"
#include "server/KsUuidCounter.h"

ProbesIntfLocal::ProbesIntfLocal(QObject* parent) : ProbesIntf(parent)
{
    KsUuidCounter::Instance().DeleteFile();
}

VelRes ProbesIntfLocal::WriteFirmwarePage(quint32 target, bool, bool, quint32 address, const QByteArray&)
{
    VelRes res;
    // The address is padded to eight hexadecimal digits, so 0x1F40 reads 0x00001f40 in the
    // message.
    res.AddEntry(KsErr::ProbeFwPageWriteFailed,
                 QString("Failed to write firmware page on taget %1 at address 0x%2.")
                     .arg(target)
                     .arg(address, 8, 16, QChar('0')),
                 VelResEntry::Error);
    return res;
}

VelRes ProbesIntfLocal::OpenUsbProbe()
{
    VelRes res;
    res.AddError(KsErr::UsbDevNotFound);
    return res;
}
