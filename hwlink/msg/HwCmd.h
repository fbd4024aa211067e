#pragma once

#include "base/KsCmd.h"

// A command on the hardware side: register access (0x11001), sample data (0x13007) and the
// capture commands derive from it.
class HwCmd : public KsCmd
{
public:
    static constexpr quint32 kTypeMmrAccess = 0x11001;
    static constexpr quint32 kTypeSampleData = 0x13007;

    explicit HwCmd(quint32 type) : KsCmd(type, 0) {}
};
