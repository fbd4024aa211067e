/*
 * Holds one request about interrupts: open a channel, close it, or send an interrupt to a unit or
 * to an address. The producer sets one flag and the fields it needs, and KsCmdHandler tests
 * enable, then disable, then irq. With all three false the command is left unhandled.
 */
#pragma once

#include "base/KsCmd.h"

#include <QHostAddress>

// Opens or closes a client's notification channel, or sends an interrupt.
class KsCmdIrq : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdIrq);

    KsCmdIrq();
    void ToString(QString& text) const override;

    bool getEnable() const { return enable; }
    void setEnable(bool value) { enable = value; }
    bool getDisable() const { return disable; }
    void setDisable(bool value) { disable = value; }
    bool getIrq() const { return irq; }
    void setIrq(bool value) { irq = value; }
    const QHostAddress& getIpAddress() const { return ipAddress; }
    void setIpAddress(const QHostAddress& value) { ipAddress = value; }
    quint16 getPortNr() const { return portNr; }
    void setPortNr(quint16 value) { portNr = value; }
    quint32 getHwUnitUuid() const { return hwUnitUuid; }
    void setHwUnitUuid(quint32 value) { hwUnitUuid = value; }
    quint32 getHwSubUnitUuid() const { return hwSubUnitUuid; }
    void setHwSubUnitUuid(quint32 value) { hwSubUnitUuid = value; }
    quint32 getUnitLinkUuid() const { return unitLinkUuid; }
    void setUnitLinkUuid(quint32 value) { unitLinkUuid = value; }
    quint32 getIrqSource() const { return irqSource; }
    void setIrqSource(quint32 value) { irqSource = value; }

private:
    bool enable = false;
    bool disable = false;
    bool irq = false;
    // Used by enable and disable, and by irq when the three uuids below are all 0.
    QHostAddress ipAddress;
    quint16 portNr = 0;
    // 0 means not set; one non-zero uuid of the three is enough to choose sending by unit.
    quint32 hwUnitUuid = 0;
    quint32 hwSubUnitUuid = 0;
    quint32 unitLinkUuid = 0;
    quint32 irqSource = 0;
};
