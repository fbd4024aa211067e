#pragma once

#include "base/KsCmd.h"

// One session, by its position in the list (byIndex wins) or by uuid. The caller sets a
// VelResV<RmSessionInfo> as the result, which receives a copy of the session taken under the
// resource-management mutex.
class RmCmdGetSessionInfo : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdGetSessionInfo);

    RmCmdGetSessionInfo() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    bool getByIndex() const { return byIndex; }
    void setByIndex(bool value) { byIndex = value; }
    quint32 getIndex() const { return index; }
    void setIndex(quint32 value) { index = value; }
    bool getByUuid() const { return byUuid; }
    void setByUuid(bool value) { byUuid = value; }
    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }

private:
    bool byIndex = false;
    quint32 index = 0;
    bool byUuid = false;
    quint32 uuid = 0;
};
