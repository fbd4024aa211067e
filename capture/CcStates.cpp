#include "capture/CcStates.h"

#include "capture/Cc2KcCaptureConfig.h"
#include "capture/CcCmds.h"
#include "capture/CcContext.h"
#include "hwlink/HwMsgCmdAck.h"
#include "kcom/KComCommands.h"
#include "server/KsErrorCodes.h"

#define CC_STATE_INSTANCE(Name)                                                                              \
    Name& Name::Instance()                                                                                   \
    {                                                                                                        \
        static Name instance;                                                                                \
        return instance;                                                                                     \
    }

CC_STATE_INSTANCE(CcIdle)
CC_STATE_INSTANCE(CcConfigured)
CC_STATE_INSTANCE(CcRunning)
CC_STATE_INSTANCE(CcTransferSamples)
CC_STATE_INSTANCE(CcEncodeSamples)
CC_STATE_INSTANCE(CcDone)
CC_STATE_INSTANCE(CcDeleteCapture)
CC_STATE_INSTANCE(CcCaptureRanges)
CC_STATE_INSTANCE(CcIbert)
CC_STATE_INSTANCE(CcEyeScan)

#undef CC_STATE_INSTANCE

void CcIdle::HandleMsg(CcContext& context, HwMsg* msg)
{
    if (msg && !msg->getHandled() && msg->getType() == HwMsgCmdAck::kType)
        HandleCmdAck(context, msg);
}

void CcIdle::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    switch (cmd->getType()) {
    case CcCmdSetCaptureConfig::kType:
        SetCaptureConfig(context, cmd);
        break;
    case CcCmdCaptureStartStop::kType:
        // Nothing to start or stop before a configuration.
        cmd->setHandled(true);
        break;
    default:
        CcState::HandleCmd(context, cmd, sendAction);
        break;
    }
}

void CcIdle::SetCaptureConfig(CcContext& context, KsCmd* cmd)
{
    auto* config = static_cast<CcCmdSetCaptureConfig*>(cmd);
    context.setLinkUuid(config->getLinkUuid());
    context.setCaptureUuid(config->getCaptureUuid());

    VelRes res;
    std::unique_ptr<KComCmd> kcom = Cc2KcCaptureConfig().ToKComCmd(*config, &res);
    bool sent = false;
    if (kcom) {
        // The record keeps what the hardware is told, and the context keeps the record.
        std::unique_ptr<CaptureConfigKarvo> record = config->TakeCaptureConfig();
        if (!record)
            record = std::make_unique<CaptureConfigKarvo>();
        record->TakeControlSettings(
            static_cast<const KComCmd_CaptureConfig&>(*kcom).Payload().GetCaptureControlSettings());
        context.setCaptureConfig(std::move(record));
        sent = context.SendAndWait(std::move(kcom), res);
        if (!sent)
            res.AddError(KsErr::KComCaptureCfgSendFailed);
    }
    const bool success = sent && context.WithLock([&] { return context.getSuccess(); });
    if (success) {
        context.setState(&CcConfigured::Instance());
    } else {
        if (!res.HasError())
            res.AddEntry(KsErr::CaptureCfgWriteFailed,
                         QString("Failed to write the capture configuration for link UUID %1.")
                             .arg(config->getLinkUuid()));
        context.setState(&CcIdle::Instance());
    }
    cmd->setHandled(true);
    Conclude(context, cmd, res);
}
