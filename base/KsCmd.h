#pragma once

#include "base/KsCmdKinds.h"
#include "base/VelCmd.h"

// Base of every command of the server: its own commands (Ks...), the
// hardware and capture commands (HwCmd, Cc...) and the resource-management
// commands (Rm...). Their type codes come from one table each: base/KsCmdKinds.h for the
// server's and resource management's commands and IBERT and eye scan,
// hwlink/msg/HwCmdKinds.h for the hardware and capture commands.
class KsCmd : public VelCmd
{
public:
    KsCmd(quint32 type, qint32 threadType = WorkerThread) : VelCmd(type, threadType) {}
    KsCmd(const KsCmd& other) = default;
    KsCmd(const VelCmd& other, quint32 type, qint32 threadType) : VelCmd(other, type, threadType) {}
    ~KsCmd() override = default;
};
