#pragma once

#include "base/KsCmd.h"

// Base of the resource-management commands (type codes 0x3001 to 0x3020).
class RmCmd : public KsCmd
{
public:
    explicit RmCmd(quint32 type) : KsCmd(type, 0) {}
};
