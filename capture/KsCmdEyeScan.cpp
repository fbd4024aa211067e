/*
 * Turns a client's eye-scan request into its KCom command and passes a channel's value batches
 * from the delivering thread to the stream that writes them. A batch goes through Put, Take and
 * Release in that order under one mutex and one condition variable, and Put reports success only
 * after the release. The router maps a channel to its hand-off and finishes the stream when it is
 * replaced or the router goes.
 */
#include "capture/KsCmdEyeScan.h"

#include "kcom/KComCommands.h"

std::unique_ptr<KComCmd_EyeScanReq> KsCmdEyeScanControl::ToKComCmd() const
{
    auto kcom = std::make_unique<KComCmd_EyeScanReq>();
    EyeScanReq& payload = kcom->Payload();
    payload.setUuid(static_cast<int32_t>(linkUuid));
    for (const KsEyeScanSetting& s : settings) {
        auto config = std::make_unique<EyeScanConfig>();
        config->setChId(static_cast<int32_t>(s.chId));
        config->setScanType(static_cast<int32_t>(s.scanType));
        payload.AddConfig(std::move(config));
    }
    payload.setStart(start);
    payload.SetStop(stop);
    return kcom;
}

bool KsEyeScanHandOff::Put(std::unique_ptr<KsEyeScanValue> batch, std::chrono::milliseconds timeout)
{
    // One deadline covers both waits: with a time-out of 500 ms, 200 ms spent on the previous
    // batch leave 300 ms for this one.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_until(lock, deadline, [this] { return closed || (!offered && !writing); }) || closed)
        return false;
    offered = std::move(batch);
    // Batches are released one at a time in the order put, so the third batch gets ticket 3 and is
    // written once released reaches 3.
    const quint64 ticket = ++put;
    changed.notify_all();
    return changed.wait_until(lock, deadline, [this, ticket] { return closed || released >= ticket; }) &&
           released >= ticket;
}

void KsEyeScanHandOff::Finish()
{
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_all();
}

std::unique_ptr<KsEyeScanValue> KsEyeScanHandOff::Take(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [this] { return closed || offered || finished; });
    // Finish does not discard a batch on offer, which is still handed out; Close does.
    if (closed || !offered)
        return nullptr;
    // Set under the same lock that empties offered, so a waiting Put never sees the slot free
    // while the batch is being written.
    writing = true;
    return std::move(offered);
}

void KsEyeScanHandOff::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    // After Close has cleared writing, a late release is not counted, so released cannot run ahead
    // of put.
    if (!writing)
        return;
    writing = false;
    ++released;
    changed.notify_all();
}

void KsEyeScanHandOff::Close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    offered.reset();
    writing = false;
    changed.notify_all();
}

bool KsEyeScanHandOff::IsFinished() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

bool KsEyeScanHandOff::IsClosed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

EyeScanValueRouter::~EyeScanValueRouter()
{
    // Dropped with its context (a new configuration of the capture unit, the engine going):
    // no value reaches these streams any more.
    FinishAll();
}

void EyeScanValueRouter::Register(quint32 chId, const std::shared_ptr<KsEyeScanHandOff>& receiver)
{
    // Fetched before the insert overwrites the entry; registering the same hand-off again must not
    // finish it.
    const std::shared_ptr<KsEyeScanHandOff> replaced = receivers.value(chId);
    receivers.insert(chId, receiver);
    receiver->MarkRegistered();
    // The channel's values go to the new stream from now on: the old one ends.
    if (replaced && replaced != receiver)
        replaced->Finish();
}

void EyeScanValueRouter::FinishAll()
{
    for (const std::shared_ptr<KsEyeScanHandOff>& receiver : receivers) {
        if (receiver)
            receiver->Finish();
    }
}

void EyeScanValueRouter::RemoveClosed()
{
    for (auto it = receivers.begin(); it != receivers.end();) {
        if (!it.value() || it.value()->IsClosed())
            it = receivers.erase(it);
        else
            ++it;
    }
}
