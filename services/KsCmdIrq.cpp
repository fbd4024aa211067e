/*
 * Builds the interrupt command and writes its fields as text, appended to what the base class
 * writes.
 */
#include "services/KsCmdIrq.h"

KsCmdIrq::KsCmdIrq() : KsCmd(kType, 0) {}

void KsCmdIrq::ToString(QString& text) const
{
    KsCmd::ToString(text);
    text += QString("enable : %1\n").arg(int(enable));
    text += QString("disable : %1\n").arg(int(disable));
    text += QString("irq : %1\n\n").arg(int(irq));
    // An address that is not set leaves the value after the colon empty.
    text += QString("ipAddress : %1\n").arg(ipAddress.isNull() ? QString() : ipAddress.toString());
    text += QString("portNr : %1\n").arg(portNr);
    text += QString("hwUnitUuid : %1\n").arg(hwUnitUuid);
    text += QString("hwSubUnitUuid : %1\n").arg(hwSubUnitUuid);
    text += QString("unitLinkUuid : %1\n").arg(unitLinkUuid);
    text += QString("irqSource : %1\n\n").arg(irqSource);
}
