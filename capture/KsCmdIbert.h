#pragma once

#include "base/KsCmd.h"
#include "capture/CcRecords.h"

#include <QList>
#include <QMap>

#include <memory>

class KComCmd_IbertCmd;
class KComCmd_IbertStateReq;

// The IBERT requests of a client for the channels of one link (the unit link of its logical
// unit). Capture control runs them in the link's IBERT context; each turns itself into its
// KCom command, which the caller sends and then deletes (building one takes the program-wide
// KCom command lock).

// One channel's IBERT settings, in the order of the KCom IBERT configuration.
struct KsIbertSetting
{
    quint32 chId = 0;
    bool resetStats = false;
    // 0 Prbs7, 1 Prbs9, 2 Prbs15, 3 Prbs23, 4 Prbs31, 5 Square2, 6 SquareN
    quint32 prbsType = 0;
    quint32 txDiffCtrl = 0;
    bool dfeEnable = false;
    bool rxInvPolarity = false;
    bool txInvPolarity = false;
    bool txReset = false;
    bool rxReset = false;
    bool txInjectError = false;
};

class KsCmdConfigIbert : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdConfigIbert);

    KsCmdConfigIbert() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;
    // One configuration per setting in key order, with update set.
    std::unique_ptr<KComCmd_IbertCmd> ToKComCmd() const;

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    // Keyed by the setting's position in the request.
    const QMap<quint32, KsIbertSetting>& getSettings() const { return settings; }
    void setSetting(quint32 key, const KsIbertSetting& setting) { settings.insert(key, setting); }

private:
    quint32 linkUuid = 0;
    QMap<quint32, KsIbertSetting> settings;
};

struct KsIbertControl
{
    QList<quint32> channels;
    bool start = false;
    bool stop = false;
    bool restart = false;
};

class KsCmdControlIbert : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdControlIbert);

    KsCmdControlIbert() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;
    // One configuration per channel, at the KCom defaults but for the channel; restart is the
    // KCom reset.
    std::unique_ptr<KComCmd_IbertCmd> ToKComCmd() const;

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    const KsIbertControl& getControl() const { return control; }
    void setControl(const KsIbertControl& value) { control = value; }

private:
    quint32 linkUuid = 0;
    KsIbertControl control;
};

class KsCmdIbertState : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdIbertState);

    KsCmdIbertState() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;
    std::unique_ptr<KComCmd_IbertStateReq> ToKComCmd() const;

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    // The builder's list, which capture control fills; it clears the pointer then.
    QList<CcIbertChannelState>* getStatesOut() const { return statesOut; }
    void setStatesOut(QList<CcIbertChannelState>* value) { statesOut = value; }

private:
    quint32 linkUuid = 0;
    QList<CcIbertChannelState>* statesOut = nullptr;
};
