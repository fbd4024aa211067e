/*
 * Carries one piece of flash data with its target and address, plus flags for the first and last
 * piece. KsCmdHandler passes all five values to the server in one call for each command.
 */
#pragma once

#include "base/KsCmd.h"

#include <QByteArray>

// One chunk of a flash image for the probe's firmware-page write.
class KsCmdProgramFlash : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdProgramFlash);

    KsCmdProgramFlash();

    quint32 getTarget() const { return target; }
    void setTarget(quint32 value) { target = value; }
    bool getStart() const { return start; }
    void setStart(bool value) { start = value; }
    bool getLast() const { return last; }
    void setLast(bool value) { last = value; }
    quint32 getAddress() const { return address; }
    void setAddress(quint32 value) { address = value; }
    const QByteArray& getData() const { return data; }
    void setData(const QByteArray& value) { data = value; }

private:
    quint32 target = 0;
    bool start = false;
    bool last = false;
    quint32 address = 0;
    // QByteArray shares its bytes on copy, so setData does not duplicate the chunk.
    QByteArray data;
};
