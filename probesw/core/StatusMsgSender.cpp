#include "probesw/core/StatusMsgSender.h"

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
    if (!queue)
        return Instance();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& slot = registry.senders[queue];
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
    if (it == registry.senders.end() || it->second->id_ != tBinding.id)
        return nullptr;
    return it->second.get();
}

void StatusMsgSender::Release(HostTxQueue* queue)
{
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
