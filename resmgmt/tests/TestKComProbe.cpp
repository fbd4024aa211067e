/*
 * Stands in for the probe in link tests: it decodes a unit's command frames, answers them
 * according to settable flags and feeds the answers back as hardware messages. Frames enter at
 * Receive on the sending thread, where the decoder calls the handler operations. Answers go
 * through SendAction and Collect into one queue, which Run empties on its own thread, passing the
 * messages through Deliver to the receiver. One mutex guards the queue, the records and the
 * receiver, and one condition variable wakes both Run and a waiting test.
 */
#include "TestKComProbe.h"

#include "hwlink/msg/HwMsg.h"
#include "hwlink/unit/HostMsgHandler.h"
#include "kcom/BsonReader.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComMessages.h"
#include "kcom/KComMsgDecoder.h"
#include "probesw/core/ProbeStatus.h"

#include <pthread.h>

TestKComProbe::TestKComProbe()
{
    encoder.SetSendCallback(&TestKComProbe::Receive, this);
    thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "KComThread");
        Run();
    });
}

TestKComProbe::~TestKComProbe()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    // The lock is released by now, because Run must take it again to see stop; joining with it
    // held would hang.
    changed.notify_all();
    thread.join();
}

void TestKComProbe::setReceiver(std::function<void(HwMsg*)> value)
{
    std::lock_guard<std::mutex> lock(mutex);
    receiver = std::move(value);
}

void TestKComProbe::Silence(int32_t commandId)
{
    std::lock_guard<std::mutex> lock(mutex);
    silent.insert(commandId);
}

std::vector<ProbeCmd> TestKComProbe::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
}

bool TestKComProbe::WaitForCommands(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return commands.size() >= n; });
}

bool TestKComProbe::Flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // An empty queue is not enough: Run takes a frame out before decoding it, and delivering
    // covers that gap. Called from the receiver itself, this would wait out the timeout.
    return changed.wait_for(lock, timeout, [&] { return frames.empty() && delivering == 0; });
}

void TestKComProbe::SendGeneric(uint32_t uuid, uint32_t code, uint32_t seqNr, StatusSeverity severity)
{
    KComMsg_Generic msg;
    msg.setSequenceNr(seqNr);
    msg.setUuid(int32_t(uuid));
    msg.setType(severity);
    msg.setCode(int32_t(code));
    msg.setText("status");
    SendAction(msg);
}

int TestKComProbe::Receive(void* context, const uint8_t* bytes, uint32_t length)
{
    auto* self = static_cast<TestKComProbe*>(context);
    ProbeCmd cmd;
    // A first pass reads just the id and the sequence number, one level down, because the silence
    // check needs the id before the decoder runs.
    for (BsonReader top(bytes, length); top.HasElement(); top.Next()) {
        for (BsonReader inner(top.GetDocument()); inner.HasElement(); inner.Next()) {
            int32_t value = 0;
            if (inner.KeyIs("id") && inner.GetInt32(&value))
                cmd.id = value;
            else if (inner.KeyIs("seqNr") && inner.GetInt32(&value))
                cmd.seqNr = uint32_t(value);
        }
    }
    bool mute = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        mute = self->silent.count(cmd.id) != 0;
    }
    // The handler operations are not given the sequence number, so Record takes it from here.
    self->currentSeqNr = cmd.seqNr;
    // A silenced command is recorded with its id and sequence number alone: without the decoder no
    // operation runs to add the payload.
    if (mute) {
        self->Record(cmd);
        return 0;
    }
    // The handler operations record the command (with its payload) and the decoder answers,
    // unless the probe software does.
    self->decoder.Decode(bytes, length);
    if (self->forward)
        self->forward(bytes, length);
    return 0;
}

void TestKComProbe::Record(ProbeCmd cmd)
{
    if (cmd.seqNr == 0)
        cmd.seqNr = currentSeqNr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(cmd));
    }
    changed.notify_all();
}

KComResult TestKComProbe::Refused(bool refused) const
{
    KComResult result;
    if (refused)
        result.Add(ProbeStatus::UnexpectedError, "refused", StatusSeverity::Critical);
    return result;
}

KComResult TestKComProbe::CreateLink(const ::CreateLink& request)
{
    ProbeCmd cmd;
    cmd.id = kKComCmdCreateLink;
    cmd.create = request;
    Record(cmd);
    // An assigned channel outranks createSucceeds, and the command is recorded in either case.
    if (channelAssigned) {
        KComResult result;
        result.Add(ProbeStatus::LinkChannelAlreadyAssigned, "assigned", StatusSeverity::Critical);
        return result;
    }
    return Refused(!createSucceeds);
}

KComResult TestKComProbe::DeleteLink(const ::DeleteLink& request)
{
    ProbeCmd cmd;
    cmd.id = kKComCmdDeleteLink;
    cmd.uuid = request.getUuid();
    Record(cmd);
    return {};
}

KComResult TestKComProbe::AllocateLinkMemory(const MemoryAllocation& request)
{
    ProbeCmd cmd;
    cmd.id = kKComCmdMemoryAllocation;
    cmd.memory = request;
    Record(cmd);
    return {};
}

KComResult TestKComProbe::AllocateUnitMemory(const MemoryAllocation& request)
{
    // Recorded under the same id as link memory, so a test cannot tell the two apart.
    return AllocateLinkMemory(request);
}

KComResultV<IpInfo> TestKComProbe::IpInfoReq(const ::IpInfoReq& request)
{
    ProbeCmd cmd;
    cmd.id = kKComCmdIpInfoReq;
    cmd.uuid = request.getUuid();
    Record(cmd);
    KComResultV<IpInfo> result;
    if (!ipAnswers) {
        // A data reply with a critical entry sends the entry alone: the IP information never
        // comes.
        result.Add(ProbeStatus::UnexpectedError, "no IP", StatusSeverity::Critical);
        return result;
    }
    result.value.setIpUuid(ipUuid);
    result.value.setEcoId(ecoId);
    return result;
}

KComResult TestKComProbe::DiagnosticMode(const ::DiagnosticMode& request)
{
    ProbeCmd cmd;
    cmd.id = kKComCmdDiagnosticMode;
    cmd.mode = request;
    Record(cmd);
    // Queued ahead of the acknowledgement, which depends on the result returned below; the single
    // queue keeps that order.
    if (const uint32_t code = eventBeforeModeAck.load())
        SendGeneric(uint32_t(request.getUuid()), code);
    return Refused(!modeSucceeds);
}

void TestKComProbe::SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries)
{
    if (forward)
        return;
    for (const KComResultEntry& e : entries) {
        KComMsg_Generic msg;
        msg.setSequenceNr(seqNr);
        msg.setUuid(uuid);
        msg.setType(e.severity);
        msg.setCode(int32_t(e.code));
        msg.setText(e.text);
        SendAction(msg);
    }
}

void TestKComProbe::SendAction(const KComMsg& msg)
{
    if (forward)
        return;
    KComMsgEncoder out(&TestKComProbe::Collect, this);
    out.Encode(msg);
}

int TestKComProbe::Collect(void* context, const uint8_t* bytes, uint32_t length)
{
    auto* self = static_cast<TestKComProbe*>(context);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        // Copied, as the bytes belong to the caller and Run reads them later on another thread.
        self->frames.emplace_back(bytes, bytes + length);
    }
    self->changed.notify_all();
    return 0;
}

void TestKComProbe::Deliver(void* context, HwMsg* msg)
{
    auto* self = static_cast<TestKComProbe*>(context);
    std::function<void(HwMsg*)> to;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        // Copied under the lock and called without it, so the receiver may itself call Commands or
        // setReceiver.
        to = self->receiver;
    }
    if (to)
        to(msg);
    // The message ends here, with or without a receiver, so a receiver must not keep the pointer.
    delete msg;
}

void TestKComProbe::Run()
{
    auto handler = std::make_unique<HostMsgHandler>();
    handler->SetHwMsgCallback(&TestKComProbe::Deliver, this);
    KComMsgDecoder messages(std::move(handler));
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return stop || !frames.empty(); });
        // Checked before the queue, so frames still waiting at destruction are dropped.
        if (stop)
            return;
        std::vector<uint8_t> frame = std::move(frames.front());
        frames.pop_front();
        ++delivering;
        // Deliver locks the same mutex, which is not recursive, so decoding with it held would
        // deadlock.
        lock.unlock();
        messages.Decode(frame.data(), uint32_t(frame.size()));
        lock.lock();
        --delivering;
        changed.notify_all();
    }
}
