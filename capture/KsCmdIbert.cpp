/*
 * Converts IBERT requests for one link into KCom commands and adds the link to their text form.
 * Configuration and control share one KCom command type and differ in the flags they set: update
 * for the first, and start, stop and reset for the second. A state request carries the link alone.
 */
#include "capture/KsCmdIbert.h"

#include "kcom/KComCommands.h"

namespace {
void AppendLink(QString& text, quint32 linkUuid)
{
    text += QString("linkUuid : %1\n").arg(linkUuid);
}
} // namespace

void KsCmdConfigIbert::ToString(QString& text) const
{
    KsCmd::ToString(text);
    AppendLink(text, linkUuid);
}

std::unique_ptr<KComCmd_IbertCmd> KsCmdConfigIbert::ToKComCmd() const
{
    auto kcom = std::make_unique<KComCmd_IbertCmd>();
    IbertCmd& payload = kcom->Payload();
    payload.setUuid(static_cast<int32_t>(linkUuid));
    // QMap iterates in ascending key order, so settings inserted under keys 2, 0 and 1 go out as
    // 0, 1, 2, whatever the order of the calls.
    for (const KsIbertSetting& s : settings) {
        auto config = std::make_unique<IbertConfig>();
        config->setChId(static_cast<int32_t>(s.chId));
        config->setResetStats(s.resetStats);
        config->setPrbsType(static_cast<int32_t>(s.prbsType));
        config->setTxDiffCtrl(static_cast<int32_t>(s.txDiffCtrl));
        config->setDfeEnable(s.dfeEnable);
        config->setRxInvPolarity(s.rxInvPolarity);
        config->setTxInvPolarity(s.txInvPolarity);
        config->setTxReset(s.txReset);
        config->setRxReset(s.rxReset);
        config->setTxInjectError(s.txInjectError);
        // The payload takes over the configuration, so the pointer must not be used after this.
        payload.AddConfig(std::move(config));
    }
    payload.SetUpdate(true);
    return kcom;
}

void KsCmdControlIbert::ToString(QString& text) const
{
    KsCmd::ToString(text);
    AppendLink(text, linkUuid);
}

std::unique_ptr<KComCmd_IbertCmd> KsCmdControlIbert::ToKComCmd() const
{
    auto kcom = std::make_unique<KComCmd_IbertCmd>();
    IbertCmd& payload = kcom->Payload();
    payload.setUuid(static_cast<int32_t>(linkUuid));
    // A channel listed twice gets two configurations, and an empty list still yields a command
    // with its flags.
    for (quint32 channel : control.channels) {
        auto config = std::make_unique<IbertConfig>();
        config->setChId(static_cast<int32_t>(channel));
        payload.AddConfig(std::move(config));
    }
    payload.setStart(control.start);
    payload.setStop(control.stop);
    payload.SetReset(control.restart);
    return kcom;
}

void KsCmdIbertState::ToString(QString& text) const
{
    KsCmd::ToString(text);
    AppendLink(text, linkUuid);
}

std::unique_ptr<KComCmd_IbertStateReq> KsCmdIbertState::ToKComCmd() const
{
    auto kcom = std::make_unique<KComCmd_IbertStateReq>();
    kcom->Payload().setUuid(static_cast<int32_t>(linkUuid));
    return kcom;
}
