/*
 * Appends the access to the command's own text, flags as 0 or 1 and numbers in hex without prefix,
 * so address 176 reads b0.
 */
#include "hwlink/msg/HwCmdMmrAccess.h"

void HwCmdMmrAccess::ToString(QString& text) const
{
    VelCmd::ToString(text);
    // Independent of the type: setAccessType(1) alone still prints 0 here.
    text += QString("write : %1\n").arg(write ? 1 : 0);
    text += QString("probeAccess : %1\n").arg(probeAccess ? 1 : 0);
    text += QString("ipAccess : %1\n\n").arg(ipAccess ? 1 : 0);
    text += QString("bank : %1\n").arg(bank, 0, 16);
    text += QString("index : %1\n").arg(index, 0, 16);
    text += QString("type : %1\n").arg(type, 0, 16);
    text += QString("mode : %1\n\n").arg(mode, 0, 16);
    text += QString("address : %1\n").arg(address, 0, 16);
    text += QString("data : %1\n").arg(data, 0, 16);
    text += QString("mask : %1\n").arg(mask, 0, 16);
}
