#pragma once

#include "kcom/CmdHandler.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComCmdDecoder.h"
#include "kcom/KComReplySender.h"
#include "platform/xdma/SimBoard.h"

#include <mutex>
#include <vector>

// A scripted embedded software for a simulated board, answering on the sending thread:
//   GetSystemInfo        the board's serial number and the scenario's FPGA revision and build,
//                        one probe unit per unit of the scenario (memory in MB, one capture
//                        unit per link handler, the unit's line rate, one physical cage per
//                        cage, the first quad's transceiver type, the channel groups)
//   ProbeRegisterAccess  reads and writes the board's FPGA model (bank 0 the platform area,
//                        bank 2 the unit's memory area, any other bank its probe-unit area),
//                        answered with one value per entry, mask 0xFFFFFFFF
//   HwUuids              kept (HwUuidsReceived) and acknowledged
//   anything else        acknowledged with success
class SimBoardResponder : public SimBoardSoftware, private CmdHandler, private KComReplySender
{
public:
    SimBoardResponder();

    void Command(SimBoard& board, const uint8_t* frame, uint32_t length) override;

    std::vector<::HwUuids> HwUuidsReceived() const;

    // The system information of a board with these settings.
    static SystemInfo BuildSystemInfo(const SimBoard::Settings& settings);

private:
    static int SendFrame(void* context, const uint8_t* bytes, uint32_t length);

    void Led(uint32_t seqNr, bool enable) override;
    void SendDebug(uint32_t seqNr, const std::string& text) override;
    KComResult CreateLink(const ::CreateLink& request) override;
    KComResult DeleteLink(const ::DeleteLink& request) override;
    KComResult CaptureConfig(const CaptureUnitConfig& config) override;
    KComResultV<uint64_t> CaptureRun(const CaptureUnitRun& request) override;
    KComResultV<CaptureState> CaptureStateReq(const ::CaptureStateReq& request) override;
    KComResult DeleteCapture(const ::DeleteCapture& request) override;
    KComResultV<DataAndTriggerReply> DataAndTrigger(const DataAndTriggerReq& request) override;
    void ProbeRegisterAccess(const ::ProbeRegisterAccess& access) override;
    KComResult IpRegisterAccess(const ::IpRegisterAccess& access) override;
    KComResult AllocateLinkMemory(const MemoryAllocation& request) override;
    void AllocateUnitMemory(const MemoryAllocation& request) override;
    KComResultV<SystemInfo> GetSystemInfo() override;
    KComResult HwUuids(const ::HwUuids& request) override;
    KComResultV<IpInfo> IpInfoReq(const ::IpInfoReq& request) override;
    KComResult DiagnosticMode(const ::DiagnosticMode& request) override;
    KComResult EyeScanReq(const ::EyeScanReq& request) override;
    KComResult IbertCmd(const ::IbertCmd& request) override;
    KComResultV<IbertState> IbertStateReq(const ::IbertStateReq& request) override;
    KComResult ProgramFlash(const ::ProgramFlash& request) override;

    void SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries) override;
    void SendAction(const KComMsg& msg) override;

    KComCmdDecoder decoder;
    KComMsgEncoder encoder;
    SimBoard* board = nullptr; // the board of the command being answered
    mutable std::mutex mutex;  // guards uuids
    std::vector<::HwUuids> uuids;
};
