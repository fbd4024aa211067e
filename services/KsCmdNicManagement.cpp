/*
 * Builds the network interface command and appends its fields as text to the base class's part.
 */
#include "services/KsCmdNicManagement.h"

KsCmdNicManagement::KsCmdNicManagement() : KsCmd(kType, 0) {}

void KsCmdNicManagement::ToString(QString& text) const
{
    KsCmd::ToString(text);
    text += QString("getNicList : %1\n\n").arg(int(getNicList));
    text += QString("changeNicAddress : %1\n").arg(int(changeNicAddress));
    text += QString("nicName : %1\n").arg(nicName);
    // Addresses that are not set print as an empty value; the address fields are printed for a
    // list request too.
    text += QString("address : %1\n").arg(address.isNull() ? QString() : address.toString());
    text += QString("subnet : %1\n").arg(subnet.isNull() ? QString() : subnet.toString());
    text += QString("gateway : %1\n").arg(gateway.isNull() ? QString() : gateway.toString());
    text += QString("delay : %1\n\n").arg(delay);
}
