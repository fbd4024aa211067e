#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/CaptureUnitConfig.h"
#include "kcom/IbertPayloads.h"
#include "kcom/KComAction.h"
#include "kcom/LinkPayloads.h"
#include "kcom/RegisterAccess.h"
#include "kcom/SystemInfo.h"

// A command that embeds one payload. The KComCmd base runs first, so the
// command lock is held and the sequence number drawn before the payload exists.
template <class P, int32_t Id> class KComPayloadCmd : public KComCmd
{
public:
    using PayloadType = P;
    static constexpr int32_t kId = Id;

    KComPayloadCmd() { setCmdId(Id); }
    P& Payload() { return payload_; }
    const P& Payload() const { return payload_; }

private:
    P payload_;
};

class KComCmd_CreateLink : public KComPayloadCmd<CreateLink, kKComCmdCreateLink>
{
};
class KComCmd_DeleteLink : public KComPayloadCmd<DeleteLink, kKComCmdDeleteLink>
{
};
class KComCmd_CaptureConfig : public KComPayloadCmd<CaptureUnitConfig, kKComCmdCaptureConfig>
{
};
class KComCmd_CaptureRun : public KComPayloadCmd<CaptureUnitRun, kKComCmdCaptureRun>
{
};
class KComCmd_CaptureStateReq : public KComPayloadCmd<CaptureStateReq, kKComCmdCaptureStateReq>
{
};
class KComCmd_DeleteCapture : public KComPayloadCmd<DeleteCapture, kKComCmdDeleteCapture>
{
};
class KComCmd_DataAndTrigger : public KComPayloadCmd<DataAndTriggerReq, kKComCmdDataAndTrigger>
{
};
class KComCmd_ProbeRegisterAccess : public KComPayloadCmd<ProbeRegisterAccess, kKComCmdProbeRegisterAccess>
{
};
class KComCmd_IpRegisterAccess : public KComPayloadCmd<IpRegisterAccess, kKComCmdIpRegisterAccess>
{
};
class KComCmd_MemoryAllocation : public KComPayloadCmd<MemoryAllocation, kKComCmdMemoryAllocation>
{
};
class KComCmd_GetSystemInfo : public KComPayloadCmd<SystemInfoReq, kKComCmdGetSystemInfo>
{
};
class KComCmd_HwUuids : public KComPayloadCmd<HwUuids, kKComCmdHwUuids>
{
};
class KComCmd_IpInfoReq : public KComPayloadCmd<IpInfoReq, kKComCmdIpInfoReq>
{
};
class KComCmd_DiagnosticMode : public KComPayloadCmd<DiagnosticMode, kKComCmdDiagnosticMode>
{
};
class KComCmd_EyeScanReq : public KComPayloadCmd<EyeScanReq, kKComCmdEyeScanReq>
{
};
class KComCmd_IbertCmd : public KComPayloadCmd<IbertCmd, kKComCmdIbertCmd>
{
};
class KComCmd_IbertStateReq : public KComPayloadCmd<IbertStateReq, kKComCmdIbertStateReq>
{
};
class KComCmd_ProgramFlash : public KComPayloadCmd<ProgramFlash, kKComCmdProgramFlash>
{
};
