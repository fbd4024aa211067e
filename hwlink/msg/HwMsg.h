#pragma once

#include "hwlink/msg/HwMsgKinds.h"

#include <QString>
#include <QtGlobal>

// A message from the hardware, as the server's receivers see it. Plain object
// (not a QObject); the component that first emits one owns it, and receivers
// use it only during the emission. A receiver that consumes it sets handled,
// and later receivers skip it.
class HwMsg
{
public:
    HwMsg(qint32 type, quint32 sequenceNr, quint32 uuid) : type(type), sequenceNr(sequenceNr), uuid(uuid) {}
    virtual ~HwMsg() = default;

    // Appends one "name : value" line per field.
    virtual void ToString(QString& text) const;

    qint32 getType() const { return type; }
    quint32 getSequenceNr() const { return sequenceNr; }
    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    bool getHandled() const { return handled; }
    void setHandled(bool value) { handled = value; }

private:
    qint32 type;
    quint32 sequenceNr; // of the KCom command answered; 0 when none
    quint32 uuid;       // of the link, capture or unit concerned; 0 when none
    bool handled = false;
};
