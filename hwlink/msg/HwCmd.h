#pragma once

#include "base/KsCmd.h"
#include "hwlink/msg/HwCmdKinds.h"

// A command on the hardware side: register access, sample data and the capture commands
// derive from it (their ids: hwlink/msg/HwCmdKinds.h).
class HwCmd : public KsCmd
{
public:
    static constexpr quint32 kTypeMmrAccess = quint32(HwCmdKind::HwCmdMmrAccess);
    static constexpr quint32 kTypeSampleData = quint32(HwCmdKind::HwCmdSampleData);

    explicit HwCmd(quint32 type) : KsCmd(type, 0) {}
};
