#pragma once

#include "kcom/KComCmdHandler.h"

#include <cstdint>
#include <string>

class CaptureUnit;
class Link;
class LinkManager;
class Platform;
class RegAccessQueue;

// Carries out the KCom commands that reach the probe software, one operation
// per command id; the command decoder sends the answers. Register accesses
// go to the register-access queue, which answers reads itself. Every failure
// added here is a coded entry of severity 4 with a detail text. Used on the
// probe-software thread only.
//
// Probe register banks: 0 the platform area, 1 and 255 a unit's probe-unit
// area, 2 a unit's memory area. 255 is a second name of 1 because that is
// where RegBlock::Execute puts it (and where an access built without a bank
// goes); the server itself sends 0, 1 or 2. Any other bank, a unit index
// the probe does not have, or a register range that leaves the area is
// refused with MmrReadUnknownAddress / MmrWriteUnknownAddress and touches
// nothing.
class CmdHandler : public KComCmdHandler
{
public:
    CmdHandler(RegAccessQueue& queue, LinkManager& links, Platform& platform);

    void Led(uint32_t seqNr, bool enable) override;
    void SendDebug(uint32_t seqNr, const std::string& text) override;
    KComResultV<DataAndTriggerReply> DataAndTrigger(const DataAndTriggerReq& request) override;
    KComResult ProbeRegisterAccess(const ::ProbeRegisterAccess& access) override;
    KComResult IpRegisterAccess(const ::IpRegisterAccess& access) override;
    KComResult AllocateUnitMemory(const MemoryAllocation& request) override;
    KComResultV<SystemInfo> GetSystemInfo() override;
    KComResult HwUuids(const ::HwUuids& request) override;
    KComResult ProgramFlash(const ::ProgramFlash& request) override;
    KComResultV<IpInfo> IpInfoReq(const ::IpInfoReq& request) override;
    KComResult CreateLink(const ::CreateLink& request) override;
    KComResult DeleteLink(const ::DeleteLink& request) override;

    KComResult CaptureConfig(const CaptureUnitConfig& config) override;
    KComResultV<uint64_t> CaptureRun(const CaptureUnitRun& request) override;
    KComResultV<CaptureState> CaptureStateReq(const ::CaptureStateReq& request) override;
    KComResult DeleteCapture(const ::DeleteCapture& request) override;
    KComResult AllocateLinkMemory(const MemoryAllocation& request) override;
    KComResult DiagnosticMode(const ::DiagnosticMode& request) override;
    KComResult EyeScanReq(const ::EyeScanReq& request) override;
    KComResult IbertCmd(const ::IbertCmd& request) override;
    KComResultV<IbertState> IbertStateReq(const ::IbertStateReq& request) override;

private:
    // A capture is looked up link by link, in the order the links were
    // created; the first link that has the uuid wins.
    CaptureUnit* FindCapture(uint32_t uuid, Link** owner) const;

    RegAccessQueue& queue_;
    LinkManager& links_;
    Platform& platform_;
};
