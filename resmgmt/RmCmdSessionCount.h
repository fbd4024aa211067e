#pragma once

#include "base/KsCmd.h"

// How many sessions there are. The caller sets a VelResV<uint> as the result, which receives
// the count.
class RmCmdSessionCount : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdSessionCount);

    RmCmdSessionCount() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;
};
