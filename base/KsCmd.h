#pragma once

#include "base/VelCmd.h"

// Base of every command of the server: its own commands (Ks...), the
// hardware and capture commands (HwCmd, Cc...) and the resource-management
// commands (Rm...). Type codes:
//   0x1001..0x7001   server commands          0x11001, 0x13001..0x1300C  hardware and capture
//   0x3001..0x3020   resource management      0x14001..0x14005          IBERT and eye scan
class KsCmd : public VelCmd
{
public:
    KsCmd(quint32 type, qint32 threadType = WorkerThread) : VelCmd(type, threadType) {}
    KsCmd(const KsCmd& other) = default;
    KsCmd(const VelCmd& other, quint32 type, qint32 threadType) : VelCmd(other, type, threadType) {}
    ~KsCmd() override = default;
};
