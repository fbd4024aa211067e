#pragma once

#include <QtGlobal>

// A hardware unit of the resource model, as far as the server object reads it.
class RmHwUnit
{
public:
    explicit RmHwUnit(quint32 uuid = 0) : uuid(uuid) {}

    quint32 getUuid() const { return uuid; }

private:
    quint32 uuid;
};
