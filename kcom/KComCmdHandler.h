#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/CaptureUnitConfig.h"
#include "kcom/IbertPayloads.h"
#include "kcom/KComResult.h"
#include "kcom/LinkPayloads.h"
#include "kcom/RegisterAccess.h"
#include "kcom/SystemInfo.h"

#include <string>

// What the command decoder needs of the probe software's command handler,
// one operation per command id. KComCmdDecoder calls it on the probe-software
// thread and turns the results into the answers; the handler itself sends
// nothing (register accesses are answered by the register-access queue that
// it feeds).
class KComCmdHandler
{
public:
    virtual ~KComCmdHandler() = default;

    virtual void Led(uint32_t seqNr, bool enable) = 0;
    virtual void SendDebug(uint32_t seqNr, const std::string& text) = 0;
    virtual KComResult CreateLink(const ::CreateLink& request) = 0;
    virtual KComResult DeleteLink(const ::DeleteLink& request) = 0;
    virtual KComResult CaptureConfig(const CaptureUnitConfig& config) = 0;
    // The value is what the last action carried out produced (action 4: bytes to transfer).
    virtual KComResultV<uint64_t> CaptureRun(const CaptureUnitRun& request) = 0;
    virtual KComResultV<CaptureState> CaptureStateReq(const ::CaptureStateReq& request) = 0;
    virtual KComResult DeleteCapture(const ::DeleteCapture& request) = 0;
    virtual KComResultV<DataAndTriggerReply> DataAndTrigger(const DataAndTriggerReq& request) = 0;
    // The access carries the command's sequence number (getSeqNr). A refused
    // access (no register was touched) is the one that returns a critical entry.
    virtual KComResult ProbeRegisterAccess(const ::ProbeRegisterAccess& access) = 0;
    // The result's uuid is the link of the request.
    virtual KComResult IpRegisterAccess(const ::IpRegisterAccess& access) = 0;
    // MemoryAllocation of type 1: the unitIndex field carries a link id.
    virtual KComResult AllocateLinkMemory(const MemoryAllocation& request) = 0;
    // Any other type. Only a unit the probe does not have gives entries.
    virtual KComResult AllocateUnitMemory(const MemoryAllocation& request) = 0;
    virtual KComResultV<SystemInfo> GetSystemInfo() = 0;
    virtual KComResult HwUuids(const ::HwUuids& request) = 0;
    virtual KComResultV<IpInfo> IpInfoReq(const ::IpInfoReq& request) = 0;
    virtual KComResult DiagnosticMode(const ::DiagnosticMode& request) = 0;
    virtual KComResult EyeScanReq(const ::EyeScanReq& request) = 0;
    virtual KComResult IbertCmd(const ::IbertCmd& request) = 0;
    virtual KComResultV<IbertState> IbertStateReq(const ::IbertStateReq& request) = 0;
    virtual KComResult ProgramFlash(const ::ProgramFlash& request) = 0;
};
