#include "services/KsIrq.h"

namespace {

VelRes Warning(const QString& text)
{
    VelRes res;
    res.AddEntry(0, text, 3);
    return res;
}

} // namespace

KsIrq::KsIrq(QObject* parent) : LoggingQObject(parent) {}

void KsIrq::Enable(bool, const QHostAddress&, quint16) {}

void KsIrq::SetIrqRouting(bool, const QHostAddress&, quint16, const QList<quint32>&) {}

VelRes KsIrq::UsbProbeEvent(bool, bool, const QString&, quint32, quint32)
{
    return VelRes();
}

VelRes KsIrq::SendHwUnitMsg(HwMsgGenericMsg*)
{
    return VelRes();
}

VelRes KsIrq::SendIpLinkState(quint32 logicalUnitUuid, bool)
{
    return Warning(
        QString("IP link state was not sent because interrupts are not enbled for logical unit %1.")
            .arg(logicalUnitUuid));
}

VelRes KsIrq::SendIpInfo(quint32 logicalUnitUuid, bool, quint32, bool, bool, quint32, quint32, quint32)
{
    return Warning(QString("IP info was not sent because interrupts are not enbled for logical unit %1.")
                       .arg(logicalUnitUuid));
}

VelRes KsIrq::SendIrqTo(const QHostAddress& address, quint16 port, quint32)
{
    VelRes res;
    res.AddEntry(0x90000006,
                 QString("No IRQ channel found for IP %1 and UDP port %2.").arg(address.toString()).arg(port),
                 4);
    return res;
}

VelRes KsIrq::SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 irqSource)
{
    return Warning(
        QString("IRQ %1 was not sent because interrupts are not enbled for HwUnit %2, HwSubUnitUuid %3, "
                "UnitLinkUuid %4.")
            .arg(irqSource)
            .arg(hwUnitUuid)
            .arg(hwSubUnitUuid)
            .arg(unitLinkUuid));
}
