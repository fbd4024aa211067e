#pragma once

#include "base/KsCmd.h"

// A logical unit was added or is being removed: the link state machine makes or drops the
// context of its link.
class RmCmdLogicalUnit : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdLogicalUnit);

    RmCmdLogicalUnit() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    bool getAdd() const { return add; }
    void setAdd(bool value) { add = value; }
    bool getRemove() const { return remove; }
    void setRemove(bool value) { remove = value; }

private:
    quint32 uuid = 0;
    bool add = false;
    bool remove = false;
};
