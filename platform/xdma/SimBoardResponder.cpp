/*
 * Answers host commands for a simulated board directly on the calling thread, without running the
 * probe software. Command hands the frame to the decoder, which calls back into the handler
 * methods here; replies leave through the encoder and SendFrame into the same board's stream. The
 * board pointer is set just for the length of a command, and the handlers that touch the board
 * depend on it. Most handlers do nothing but return a default result, while register accesses,
 * system information and UUID requests have real content.
 */
#include "platform/xdma/SimBoardResponder.h"

#include "kcom/KComMessages.h"

// The object is both the decoder's command handler and its reply sender. Both are private bases,
// so the link has to be made from inside the class.
SimBoardResponder::SimBoardResponder() : decoder(*this, *this), encoder(&SimBoardResponder::SendFrame, this)
{
}

void SimBoardResponder::Command(SimBoard& target, const uint8_t* frame, uint32_t length)
{
    // The handlers get no board argument, so it is parked here while Decode runs. The mutex does
    // not cover it: commands to one responder must come one after the other, also when several
    // boards share it.
    board = &target;
    decoder.Decode(frame, length);
    board = nullptr;
}

int SimBoardResponder::SendFrame(void* context, const uint8_t* bytes, uint32_t length)
{
    auto* self = static_cast<SimBoardResponder*>(context);
    // Outside a command there is no board to send to; the frame is dropped and 0 is still
    // returned.
    if (self->board)
        self->board->SendMsgFrame(bytes, length);
    return 0;
}

std::vector<::HwUuids> SimBoardResponder::HwUuidsReceived() const
{
    // Returns a copy made under the lock, so the caller can go through it while further requests
    // arrive.
    std::lock_guard<std::mutex> lock(mutex);
    return uuids;
}

SystemInfo SimBoardResponder::BuildSystemInfo(const SimBoard::Settings& settings)
{
    SystemInfo info;
    info.setSerialNumber(settings.serialNumber);
    info.setFpgaRevision(settings.scenario.fpgaRevision);
    info.setFpgaBuild(settings.scenario.fpgaBuild);
    for (const SimUnit& unit : settings.scenario.units) {
        auto probeUnit = std::make_unique<ProbeUnitInfo>();
        // Widened to 64 bits before multiplying, so large sizes do not overflow: 4194304 becomes
        // 4294967296, which 32 bits cannot hold.
        probeUnit->setMemory(int64_t(unit.memorySize) * 1024);
        probeUnit->setNrOfCaptureUnits(unit.linkHandlers);
        probeUnit->setMaxLineRate(int64_t(unit.maxLineRate) * 10);
        probeUnit->SetFunctional(true);
        // The first quad speaks for the whole unit; without quads the type stays at its default.
        if (!unit.quads.empty())
            probeUnit->setTransceiverType(unit.quads.front().transceiverType);
        for (const SimCage& cage : unit.cages)
            probeUnit->AddPhysicalCage(
                std::make_unique<PhysicalCage>(cage.number, uint16_t(cage.channels.size())));
        for (const SimGroup& group : unit.groups) {
            ChannelGroup channels;
            channels.setName(group.name);
            channels.setIndexes(group.channelCodes);
            probeUnit->AddChannelGroup(channels);
        }
        info.AddProbeUnitInfo(std::move(probeUnit));
    }
    return info;
}

void SimBoardResponder::Led(uint32_t, bool) {}

void SimBoardResponder::SendDebug(uint32_t, const std::string&) {}

KComResult SimBoardResponder::CreateLink(const ::CreateLink&)
{
    // A default result counts as success. The other handlers that do no work answer in the same
    // way.
    return KComResult();
}

KComResult SimBoardResponder::DeleteLink(const ::DeleteLink&)
{
    return KComResult();
}

KComResult SimBoardResponder::CaptureConfig(const CaptureUnitConfig&)
{
    return KComResult();
}

KComResultV<uint64_t> SimBoardResponder::CaptureRun(const CaptureUnitRun&)
{
    return KComResultV<uint64_t>();
}

KComResultV<CaptureState> SimBoardResponder::CaptureStateReq(const ::CaptureStateReq&)
{
    return KComResultV<CaptureState>();
}

KComResult SimBoardResponder::DeleteCapture(const ::DeleteCapture&)
{
    return KComResult();
}

KComResultV<DataAndTriggerReply> SimBoardResponder::DataAndTrigger(const DataAndTriggerReq&)
{
    return KComResultV<DataAndTriggerReply>();
}

void SimBoardResponder::ProbeRegisterAccess(const ::ProbeRegisterAccess& access)
{
    // Each index spans 1024 addresses. Index 1 with address 0x10 gives 0x710 in bank 2, 0x510 in
    // another non-zero bank and plain 0x10 in bank 0, where the index plays no part. The sum is
    // cut to 16 bits, so index 64 lands on the same addresses as index 0.
    uint16_t base = 0;
    if (access.getBank() == 2)
        base = uint16_t(access.getIndex() * 1024 + 0x300);
    else if (access.getBank() != 0)
        base = uint16_t(access.getIndex() * 1024 + 0x100);
    const uint16_t address = uint16_t((base & 0xFF00) + access.getAddr());
    // The reply repeats the sequence number, bank, index and address of the request, so that the
    // host can match it.
    KComMsg_ProbeRegisterAccess reply;
    reply.setSequenceNr(access.getSeqNr());
    reply.Payload().setBank(access.getBank());
    reply.Payload().setIndex(access.getIndex());
    reply.Payload().setAddr(access.getAddr());
    SimProbe& probe = board->Probe();
    // The address does not advance: several entries access the same register again and again, in
    // order.
    for (const RegisterAccessData& entry : access.getData()) {
        uint16_t value = 0;
        if (access.getType() == 0) {
            probe.Read(address, value);
        } else {
            // Type 2 writes just the bits of the entry's mask; other non-zero types write all 16.
            const uint16_t mask = access.getType() == 2 ? uint16_t(entry.getMask()) : 0xFFFF;
            probe.Write(address, uint16_t(entry.getValue()), mask);
            // A write is answered with the requested value, not with what the register holds
            // afterwards.
            value = uint16_t(entry.getValue());
        }
        reply.Payload().AddData(value, 0xFFFFFFFF);
    }
    // This handler returns nothing, so it has to send its reply itself.
    encoder.Encode(reply);
}

KComResult SimBoardResponder::IpRegisterAccess(const ::IpRegisterAccess&)
{
    return KComResult();
}

KComResult SimBoardResponder::AllocateLinkMemory(const MemoryAllocation&)
{
    return KComResult();
}

void SimBoardResponder::AllocateUnitMemory(const MemoryAllocation&) {}

KComResultV<SystemInfo> SimBoardResponder::GetSystemInfo()
{
    KComResultV<SystemInfo> result;
    // Built anew on each request from the board's settings; board is set because handlers run
    // inside Command.
    result.value = BuildSystemInfo(board->getSettings());
    return result;
}

KComResult SimBoardResponder::HwUuids(const ::HwUuids& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Kept in order of arrival, repeats included, and never cleared here.
    uuids.push_back(request);
    return KComResult();
}

KComResultV<IpInfo> SimBoardResponder::IpInfoReq(const ::IpInfoReq&)
{
    return KComResultV<IpInfo>();
}

KComResult SimBoardResponder::DiagnosticMode(const ::DiagnosticMode&)
{
    return KComResult();
}

KComResult SimBoardResponder::EyeScanReq(const ::EyeScanReq&)
{
    return KComResult();
}

KComResult SimBoardResponder::IbertCmd(const ::IbertCmd&)
{
    return KComResult();
}

KComResultV<IbertState> SimBoardResponder::IbertStateReq(const ::IbertStateReq&)
{
    return KComResultV<IbertState>();
}

KComResult SimBoardResponder::ProgramFlash(const ::ProgramFlash&)
{
    return KComResult();
}

void SimBoardResponder::SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries)
{
    // One message goes out per entry, all with the same sequence number and uuid. The object is
    // reused, so type, code and text must all be set in each round. An empty list sends nothing.
    KComMsg_Generic generic;
    generic.setSequenceNr(seqNr);
    generic.setUuid(uuid);
    for (const KComResultEntry& entry : entries) {
        generic.setType(entry.severity);
        generic.setCode(int32_t(entry.code));
        generic.setText(entry.text);
        encoder.Encode(generic);
    }
}

void SimBoardResponder::SendAction(const KComMsg& msg)
{
    encoder.Encode(msg);
}
