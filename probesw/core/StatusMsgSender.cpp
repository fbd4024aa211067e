/*
 * Keeps one sender per host TX queue in a mutex-guarded registry and remembers for each thread
 * which one it is bound to. The sending methods fill KCom messages, taking severity and text of
 * coded results from the status-code table, and the encoder appends them to the queue in call
 * order. Messages of a result therefore stand ahead of its acknowledgement.
 */
#include "probesw/core/StatusMsgSender.h"

#include "kcom/KComMessages.h"
#include "probesw/core/ProbeStatus.h"

#include <map>
#include <mutex>

namespace {

struct Registry
{
    std::mutex mutex; // guards senders and nextId
    std::map<HostTxQueue*, std::unique_ptr<StatusMsgSender>> senders;
    uint64_t nextId = 1;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// The sender bound to this thread, identified by queue and id so that a
// sender released meanwhile (or a reused queue address) is never returned.
struct Binding
{
    HostTxQueue* queue = nullptr;
    uint64_t id = 0;
};
thread_local Binding tBinding;

} // namespace

StatusMsgSender::StatusMsgSender(HostTxQueue* queue, uint64_t id)
    : encoder_(std::make_unique<StatusMsgEncoder>(queue)), queue_(queue), id_(id)
{
}

StatusMsgSender::~StatusMsgSender() = default;

StatusMsgSender* StatusMsgSender::Instance(HostTxQueue* queue)
{
    // A null queue creates nothing and falls back to the thread's present binding.
    if (!queue)
        return Instance();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& slot = registry.senders[queue];
    // Ids start at 1 and are not reused, so the id 0 of an empty binding matches no sender.
    if (!slot)
        slot.reset(new StatusMsgSender(queue, registry.nextId++));
    tBinding = {queue, slot->id_};
    return slot.get();
}

StatusMsgSender* StatusMsgSender::Instance()
{
    if (!tBinding.queue)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.senders.find(tBinding.queue);
    // If the sender with id 1 was released and a new one with id 2 uses the same queue address, a
    // thread still bound to id 1 gets null here.
    if (it == registry.senders.end() || it->second->id_ != tBinding.id)
        return nullptr;
    return it->second.get();
}

void StatusMsgSender::Release(HostTxQueue* queue)
{
    // Declared outside the locked block so that the sender is destroyed after the mutex is
    // released.
    std::unique_ptr<StatusMsgSender> doomed;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.senders.find(queue);
        if (it == registry.senders.end())
            return;
        doomed = std::move(it->second);
        registry.senders.erase(it);
    }
    // Only the calling thread's binding can be cleared here; those of other threads go stale and
    // fail the lookup in Instance().
    if (tBinding.queue == queue)
        tBinding = {};
}

std::size_t StatusMsgSender::LiveCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.senders.size();
}

VelResStd StatusMsgSender::TimerSelfTest()
{
    VelResStd result;
    result.Append(delay_.SelfTest(0));
    result.Append(delay_.SelfTest(1));
    return result;
}

void StatusMsgSender::SendGeneric(KComMsg_Generic& generic, uint32_t code, const std::string& text)
{
    // Code 0 bypasses the table, so the text is sent exactly as given.
    if (code == 0) {
        // Uncoded messages are information, whatever their producer said.
        generic.setType(StatusSeverity::Info);
        generic.setText(text);
    } else {
        StatusSeverity severity = StatusSeverity::Error;
        std::string full;
        encoder_->Lookup(code, text, severity, full);
        generic.setType(severity);
        generic.setText(full);
    }
    generic.setCode(static_cast<int32_t>(code));
    encoder_->Encode(generic);
}

void StatusMsgSender::SendMsgs(VelResMsg& result)
{
    if (result.MsgCount() == 0)
        return;
    // One message object serves the whole loop: sequence number and uuid stay, while SendGeneric
    // overwrites type, text and code for each entry.
    KComMsg_Generic generic;
    generic.setSequenceNr(static_cast<uint32_t>(result.getSeqNr()));
    generic.setUuid(result.getUuid());
    for (uint32_t i = 0; i < result.MsgCount(); ++i) {
        const VelResStdMsg& msg = result.Msg(i);
        SendGeneric(generic, msg.code, msg.text);
    }
    // Clearing keeps a second call with the same result from sending the messages again.
    result.ClearMsgs();
}

void StatusMsgSender::SendTagged(int32_t uuid, const VelResStd& msgs)
{
    // A temporary result carries the tag, because SendMsgs clears what it sends and msgs must stay
    // unchanged.
    VelResMsg out(uuid, 0);
    out.AppendMsgs(msgs);
    SendMsgs(out);
}

void StatusMsgSender::SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries)
{
    KComMsg_Generic generic;
    generic.setSequenceNr(seqNr);
    generic.setUuid(uuid);
    for (const KComResultEntry& entry : entries)
        SendGeneric(generic, entry.code, entry.text);
}

void StatusMsgSender::SendMsg(uint32_t code, const std::string& detail)
{
    StatusSeverity severity = StatusSeverity::Error;
    std::string text;
    // Unlike in SendGeneric, code 0 is looked up in the table here too.
    encoder_->Lookup(code, detail, severity, text);
    KComMsg_Generic generic;
    generic.setType(severity);
    generic.setCode(static_cast<int32_t>(code));
    generic.setText(text);
    encoder_->Encode(generic);
}

void StatusMsgSender::SendCmdAck(VelResMsg& result, bool success)
{
    const uint32_t seqNr = static_cast<uint32_t>(result.getSeqNr());
    const int32_t uuid = result.getUuid();
    SendMsgs(result);
    KComMsg_CmdAck ack;
    ack.setSequenceNr(seqNr);
    ack.setUuid(uuid);
    ack.setSuccess(success);
    encoder_->Encode(ack);
}

void StatusMsgSender::SendCmdAckValue(VelResMsg& result, const int64_t* value)
{
    // This must come before SendMsgs, which clears the messages; asked afterwards, a failed
    // command would look successful.
    const bool success = !result.HasCritical();
    const uint32_t seqNr = static_cast<uint32_t>(result.getSeqNr());
    const int32_t uuid = result.getUuid();
    SendMsgs(result);
    KComMsg_CmdAckValue ack;
    ack.setSequenceNr(seqNr);
    ack.setUuid(uuid);
    ack.setSuccess(success);
    // A null value is sent as 0, so the receiver cannot tell it from a real 0.
    ack.setValue(value ? *value : 0);
    encoder_->Encode(ack);
}

void StatusMsgSender::SendAction(const KComMsg& msg)
{
    encoder_->Encode(msg);
}
