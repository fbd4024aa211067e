/*
 * Simulates one probe behind the FT600: host writes are executed against the model or the IP
 * mailbox, and answers return through two read pipes. A write is parsed and executed on the
 * calling thread, which queues any replies on the message pipe; GetOverlappedResult later copies
 * them into the buffer given to ReadPipeEx. The data pipe serves queued transfers first and
 * otherwise pulls from an upload source. One mutex guards pipes, faults and logs. It is released
 * while the model, the mailbox or a source runs, because these may call back into methods that
 * take it.
 */
#include "platform/ft600/SimUsbProbe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t kSyncWord = 0xB6CCB6CC;
constexpr uint8_t kCommandType = 11;
constexpr uint8_t kReplyType = 12;
constexpr uint8_t kIpMboxType = 13;
constexpr uint32_t kMaxMmrReadCount = 254;
// A waiting read looks at the knobs again at least this often.
constexpr std::chrono::milliseconds kWaitSlice{100};

// Built from shifts, so neither the byte order nor the alignment of the machine matters: the bytes
// CC B6 CC B6 give 0xB6CCB6CC.
uint32_t Le32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void PutLe32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

// The header word of a packet the probe sends: bytes counts header word and payload.
uint32_t HeaderWord(uint32_t bytes, bool first, bool last, uint8_t type)
{
    // The length is stored minus one in 11 bits, so 2048 bytes is the most it can express. A reply
    // of 12 bytes with both flags and type 12 gives 0x0C00180B.
    return ((bytes - 1) & 0x7FF) | uint32_t(last) << 11 | uint32_t(first) << 12 | uint32_t(type & 0xF) << 24;
}

std::string Text(const char* format, unsigned a, unsigned b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}
} // namespace

SimUsbProbe::SimUsbProbe(const SimScenario& scenario) : model_(scenario)
{
    msgPipe_.id = kMsgPipe;
    dataPipe_.id = kDataPipe;
    // The callbacks set here capture this, so they rely on the probe staying at its address.
    // SendIpMbox and UploadReady take mutex_, so the mailbox and the model must not be run with it
    // held.
    ipMailbox_.SetSink([this](const SimIpMailbox::Words& packet) { SendIpMbox(packet); });
    ipMailbox_.SetTarget(
        [this](const SimTargetIp::Request& request) { return model_.TargetIpAccess(request); });
    model_.SetUploadConsumer([this] { UploadReady(); });
}

uint32_t SimUsbProbe::PullModelUpload(uint8_t* transfer, uint32_t size)
{
    // Only whole slots are asked for. If fewer arrive, the rest are zeroed and the full length is
    // still returned, so a transfer does not shrink; 0 means there was nothing to pull. Relies on
    // PullUpload returning no more than slots.
    const uint32_t slots = std::min(size / kSlotSize, kSlotsPerTransfer);
    const std::size_t pulled = model_.PullUpload(transfer, slots);
    if (pulled == 0)
        return 0;
    std::memset(transfer + pulled * kSlotSize, 0, (slots - pulled) * kSlotSize);
    return slots * kSlotSize;
}

int SimUsbProbe::ModelDrpPort::Write(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                                     uint16_t value, uint16_t mask, bool first, bool last)
{
    // DrpWrite takes these arguments by address, with value and mask as 32-bit words, hence the
    // local copies.
    const uint8_t flagByte = flag, firstByte = first, lastByte = last;
    const uint32_t value32 = value, mask32 = mask;
    return SimProbe::DrpWrite(&model, &flagByte, &sel0, &sel1, sel2, &address, &value32, &mask32, &firstByte,
                              &lastByte);
}

int SimUsbProbe::ModelDrpPort::Read(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                                    uint32_t& value)
{
    const uint8_t flagByte = flag;
    return SimProbe::DrpRead(&model, &flagByte, &sel0, &sel1, sel2, &address, &value);
}

SimUsbProbe::~SimUsbProbe() = default;

void SimUsbProbe::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
    // Wakes waiting reads so that a new fault acts at once rather than at the end of their wait
    // slice.
    msgPipe_.changed.notify_all();
    dataPipe_.changed.notify_all();
}

SimUsbProbe::Faults SimUsbProbe::GetFaults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void SimUsbProbe::SetDrpPort(DrpPort* port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Null restores the model's own port. The port is borrowed, and a command packet already
    // running may go on using the previous one without the lock, so that one must outlive the
    // packet.
    drp_ = port ? port : &modelDrp_;
}

void SimUsbProbe::SendIpMbox(const std::vector<uint32_t>& words)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QueueReply(kIpMboxType, words);
}

void SimUsbProbe::QueueMessage(const std::vector<uint8_t>& transfer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Ready at once: the reply delay of the faults applies to QueueReply only.
    msgPipe_.queue.push_back(Transfer{transfer, std::chrono::steady_clock::now()});
    msgPipe_.changed.notify_all();
}

void SimUsbProbe::QueueUpload(std::vector<uint8_t> transfer)
{
    // A longer transfer is cut to kDataTransfer; a shorter one keeps its length.
    if (transfer.size() > kDataTransfer)
        transfer.resize(kDataTransfer);
    std::lock_guard<std::mutex> lock(mutex_);
    dataPipe_.queue.push_back(Transfer{std::move(transfer), std::chrono::steady_clock::now()});
    dataPipe_.changed.notify_all();
}

void SimUsbProbe::QueueSamples(uint32_t captureUnitUuid, uint8_t type, const uint8_t* data, std::size_t count)
{
    // Rounds up, with at least one packet. A count of 2 * kSlotData + 1 gives three packets, the
    // last with one byte; a count of 0 gives one packet without data that is still marked last.
    const std::size_t packets = std::max<std::size_t>(1, (count + kSlotData - 1) / kSlotData);
    std::size_t packet = 0;
    while (packet < packets) {
        // Zero filled, so the slots behind the final packet stay zero. The packet index runs on
        // from one transfer to the next.
        std::vector<uint8_t> transfer(kDataTransfer, 0);
        for (uint32_t slot = 0; slot < kSlotsPerTransfer && packet < packets; ++slot, ++packet) {
            const std::size_t offset = packet * kSlotData;
            const uint32_t bytes = uint32_t(std::min<std::size_t>(kSlotData, count - offset));
            WriteDataSlot(transfer.data() + slot * kSlotSize, type, captureUnitUuid, data + offset, bytes,
                          packet + 1 == packets);
        }
        QueueUpload(std::move(transfer));
    }
}

void SimUsbProbe::WriteDataSlot(uint8_t* slot, uint8_t type, uint32_t captureUnitUuid, const uint8_t* data,
                                uint32_t count, bool last)
{
    count = std::min(count, kSlotData);
    // The 8 covers the header word and the capture unit word, so 4 data bytes are announced as 12.
    // The first flag stays clear even for the opening packet.
    PutLe32(slot, HeaderWord(8 + count, false, last, type));
    PutLe32(slot + 4, captureUnitUuid);
    // With no data the pointer may be null, which memcpy does not allow even for zero bytes.
    if (count > 0)
        std::memcpy(slot + 8, data, count);
    std::memset(slot + 8 + count, 0, kSlotData - count);
}

void SimUsbProbe::SetUploadSource(UploadSource source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A read that is calling the old source finishes with its own copy of it. An empty source
    // switches back to pulling from the model.
    uploadSource_ = std::move(source);
    dataPipe_.changed.notify_all();
}

void SimUsbProbe::UploadReady()
{
    // Carries no data: it wakes the waiting read, which then pulls the upload itself.
    std::lock_guard<std::mutex> lock(mutex_);
    dataPipe_.changed.notify_all();
}

std::size_t SimUsbProbe::QueuedUploads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dataPipe_.queue.size();
}

bool SimUsbProbe::Attached() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
}

bool SimUsbProbe::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

std::vector<SimUsbProbe::CallRecord> SimUsbProbe::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.ToVector();
}

std::size_t SimUsbProbe::CountCalls(Call call, uint8_t pipe) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::size_t(std::count_if(calls_.begin(), calls_.end(), [&](const CallRecord& record) {
        // Pipe 0 counts the call on all pipes.
        return record.call == call && (pipe == 0 || record.pipe == pipe);
    }));
}

void SimUsbProbe::ClearCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

std::vector<SimUsbProbe::HostPacket> SimUsbProbe::HostPackets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hostPackets_.ToVector();
}

void SimUsbProbe::ClearHostPackets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    hostPackets_.clear();
}

// The match function runs with mutex_ held, so it must not call this probe's locking methods.
// Packets already recorded count too, so clear them first when only a new one should match.
// Returns false when the guard time runs out.
bool SimUsbProbe::WaitForHostPacket(const std::function<bool(const HostPacket&)>& match,
                                    std::chrono::milliseconds guard) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return hostPacketTaken_.wait_for(lock, guard, [&] {
        for (const HostPacket& packet : hostPackets_.ToVector()) {
            if (match(packet))
                return true;
        }
        return false;
    });
}

uint32_t SimUsbProbe::StreamSize(uint8_t pipe) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ReadPipe* p = PipeOf(pipe);
    return p ? p->streamSize : 0;
}

uint32_t SimUsbProbe::PipeTimeout(uint8_t pipe) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ReadPipe* p = PipeOf(pipe);
    return p ? p->timeoutMs : 0;
}

// --- the bus side ---

FT_STATUS SimUsbProbe::Open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    FT_STATUS status = FT_OK;
    // A probe that is already open answers like one that is absent, since it serves one handle at
    // a time.
    if (!attached_ || open_)
        status = FT_DEVICE_NOT_FOUND;
    else if (Fails(Call::Create, 0))
        status = FT_IO_ERROR;
    if (status == FT_OK) {
        // The data pipe's queue is kept: uploads queued before the open can still be read.
        open_ = true;
        // Replies of an earlier session went with its handle.
        msgPipe_.queue.clear();
    }
    LogCall(Call::Create, 0, status, 0);
    return status;
}

void SimUsbProbe::Closed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    // Ends a read still outstanding on either pipe, so a thread waiting in GetOverlappedResult
    // returns instead of waiting on a closed handle.
    FailPending(FT_INVALID_HANDLE);
    LogCall(Call::Close, 0, FT_OK, 0);
}

void SimUsbProbe::Detached()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // open_ keeps its value, since the handle exists until Close. The flag is changed before
    // pending reads fail, so no new read can start in between.
    attached_ = false;
    FailPending(FT_DEVICE_NOT_CONNECTED);
}

FT_STATUS SimUsbProbe::SetSuspendTimeout(uint32_t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A detached probe reports that state even when a fault is set for the call.
    const FT_STATUS status = !attached_                          ? FT_DEVICE_NOT_CONNECTED
                             : Fails(Call::SetSuspendTimeout, 0) ? FT_IO_ERROR
                                                                 : FT_OK;
    LogCall(Call::SetSuspendTimeout, 0, status, 0);
    return status;
}

FT_STATUS SimUsbProbe::WritePipe(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred)
{
    uint32_t taken = 0;
    FT_STATUS status = FT_OK;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!attached_)
            status = FT_DEVICE_NOT_CONNECTED;
        else if (pipe != kOutPipe || !buffer)
            status = FT_INVALID_PARAMETER;
        else if (Fails(Call::WritePipe, pipe))
            status = FT_IO_ERROR;
        else
            taken = faults_.shortWrite ? std::min(*faults_.shortWrite, length) : length;
        LogCall(Call::WritePipe, pipe, status, taken);
    }
    if (transferred)
        *transferred = taken;
    // Runs without the lock, because execution ends in methods that take it. Replies to the
    // commands are queued before the write returns. A short write still succeeds but passes on
    // only the bytes taken: a 16-byte packet cut to 12 is refused in Execute, since its length
    // field of 11 calls for 16.
    if (status == FT_OK)
        Execute(buffer, taken);
    return status;
}

FT_STATUS SimUsbProbe::SetStreamPipe(uint8_t pipe, uint32_t streamSize)
{
    return SetPipeValue(Call::SetStreamPipe, pipe, &ReadPipe::streamSize, streamSize);
}

FT_STATUS SimUsbProbe::SetPipeTimeout(uint8_t pipe, uint32_t timeoutMs)
{
    return SetPipeValue(Call::SetPipeTimeout, pipe, &ReadPipe::timeoutMs, timeoutMs);
}

// Shared body of the two setters; the member pointer selects what is stored. The log's length
// column holds the value here.
FT_STATUS SimUsbProbe::SetPipeValue(Call call, uint8_t pipe, uint32_t ReadPipe::*field, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ReadPipe* p = PipeOf(pipe);
    FT_STATUS status = FT_OK;
    if (!attached_)
        status = FT_DEVICE_NOT_CONNECTED;
    else if (!p)
        status = FT_INVALID_PARAMETER;
    else if (Fails(call, pipe))
        status = FT_IO_ERROR;
    else
        p->*field = value;
    LogCall(call, pipe, status, value);
    return status;
}

FT_STATUS SimUsbProbe::AbortPipe(uint8_t pipe)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ReadPipe* p = PipeOf(pipe);
    FT_STATUS status = FT_OK;
    // Aborting an idle pipe is no error and returns FT_OK. The detached state is not checked
    // either.
    if (!p)
        status = FT_INVALID_PARAMETER;
    else if (Fails(Call::AbortPipe, pipe))
        status = FT_IO_ERROR;
    else if (p->pending) {
        // While a source is filling the buffer without the lock, completing the read would let its
        // owner reuse memory still being written. The abort is only noted, and GetOverlappedResult
        // completes the read once the source has returned.
        if (p->pending->filling) {
            p->pending->abortSeen = true;
            p->pending->abortStatus = FT_OPERATION_ABORTED;
        } else {
            Complete(*p->pending, FT_OPERATION_ABORTED, 0);
        }
    }
    LogCall(Call::AbortPipe, pipe, status, 0);
    return status;
}

FT_STATUS SimUsbProbe::ReadPipeEx(uint8_t pipe, uint8_t* buffer, uint32_t length, SimUsbRead* read,
                                  bool& detachNow)
{
    std::lock_guard<std::mutex> lock(mutex_);
    detachNow = false;
    ReadPipe* p = PipeOf(pipe);
    // A read that is still pending is refused before any of its fields change, so its earlier
    // start remains intact.
    if (!p || !buffer || read->state == SimUsbRead::Pending) {
        LogCall(Call::ReadPipeEx, pipe, FT_INVALID_PARAMETER, length);
        return FT_INVALID_PARAMETER;
    }
    // Filled in before the failure checks, because Complete needs the pipe to wake its waiters,
    // and a start that fails must still be collectable through GetOverlappedResult.
    read->state = SimUsbRead::Pending;
    read->pipe = pipe;
    read->buffer = buffer;
    read->size = length;
    read->count = 0;
    read->filling = false;
    read->abortSeen = false;
    // Timeouts count from here, not from the first wait.
    read->startedAt = std::chrono::steady_clock::now();
    // Lets ReleaseOverlapped find the probe after the handle is closed, without keeping the probe
    // alive.
    read->probe = weak_from_this();

    FT_STATUS status = FT_IO_PENDING;
    if (!attached_)
        status = FT_DEVICE_NOT_CONNECTED;
    else if (Fails(Call::ReadPipeEx, pipe))
        status = FT_IO_ERROR;
    else if (p->pending)
        status = FT_IO_ERROR; // one outstanding read per pipe
    if (status != FT_IO_PENDING) {
        Complete(*read, status, 0);
    } else {
        p->pending = read;
        // Works once: the knob is cleared as it fires. The detach is left to the bus, whose lock
        // may not be taken while this one is held.
        if (faults_.detachOnRead == pipe) {
            faults_.detachOnRead = 0;
            detachNow = true;
        }
    }
    LogCall(Call::ReadPipeEx, pipe, status, length);
    return status;
}

FT_STATUS SimUsbProbe::GetOverlappedResult(SimUsbRead* read, uint32_t* transferred, bool wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Each pass reports a finished read, finishes it and loops round to report it, or waits. Data
    // is copied here on the collecting thread, not in ReadPipeEx, so a buffer stays untouched
    // until somebody asks for the result.
    while (true) {
        if (read->state == SimUsbRead::Done) {
            if (transferred)
                *transferred = read->count;
            LogCall(Call::GetOverlappedResult, read->pipe, read->status, read->count);
            return read->status;
        }
        // The read was initialised but never started, so waiting for it could not end.
        if (read->state == SimUsbRead::Idle) {
            LogCall(Call::GetOverlappedResult, 0, FT_INVALID_PARAMETER, 0);
            return FT_INVALID_PARAMETER;
        }
        ReadPipe* p = PipeOf(read->pipe);
        // The fault finishes the read itself rather than just this call: clearing it later does
        // not bring the read back.
        if (Fails(Call::GetOverlappedResult, read->pipe)) {
            Complete(*read, FT_IO_ERROR, 0);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        auto deadline = now + kWaitSlice;
        if (!p->queue.empty()) {
            Transfer& next = p->queue.front();
            if (next.readyAt <= now) {
                // One transfer answers one read. A longer transfer is cut and its rest is dropped
                // with it: 4096 bytes into a 1024-byte read deliver 1024. A shorter one completes
                // the read with its own length.
                const uint32_t count = std::min(uint32_t(next.bytes.size()), read->size);
                std::memcpy(read->buffer, next.bytes.data(), count);
                p->queue.pop_front();
                Complete(*read, FT_OK, count);
                continue;
            }
            // The front transfer is not due yet. Later ones do not overtake it, and the upload
            // source is not asked while the queue holds anything.
            deadline = std::min(deadline, next.readyAt);
        } else if (p == &dataPipe_) {
            // Copied under the lock, so a concurrent SetUploadSource cannot replace the function
            // during the call. The filling mark tells AbortPipe and FailPending that the buffer is
            // in use.
            UploadSource source = uploadSource_;
            read->filling = true;
            lock.unlock();
            const uint32_t count =
                source ? source(read->buffer, read->size) : PullModelUpload(read->buffer, read->size);
            lock.lock();
            read->filling = false;
            // An abort, close or detach during the fill wins over what the source delivered, and
            // that data is discarded.
            if (read->abortSeen) {
                read->abortSeen = false;
                Complete(*read, read->abortStatus, 0);
                continue;
            }
            // Zero means nothing is available yet, so the read stays pending and goes on to the
            // timeout check. The minimum keeps a source's claim within the buffer size.
            if (count > 0) {
                Complete(*read, FT_OK, std::min(count, read->size));
                continue;
            }
        }
        if (p->timeoutMs > 0) {
            // With a timeout of 250 ms and no other wake-up, a read first collected at its start
            // waits until 100, 200 and 250 ms and then completes with FT_TIMEOUT.
            const auto timeoutAt = read->startedAt + std::chrono::milliseconds(p->timeoutMs);
            if (now >= timeoutAt) {
                Complete(*read, FT_TIMEOUT, 0);
                continue;
            }
            deadline = std::min(deadline, timeoutAt);
        }
        // A poll has made a full pass by now, so it can deliver data that is ready. Otherwise the
        // read stays pending and can be asked for again.
        if (!wait) {
            LogCall(Call::GetOverlappedResult, read->pipe, FT_IO_PENDING, 0);
            return FT_IO_PENDING;
        }
        // An early or spurious wake-up does no harm, as the next pass checks everything again. The
        // slice also bounds the delay when a notification came while the source ran and nobody was
        // waiting.
        p->changed.wait_until(lock, deadline);
    }
}

// Drops the pointer without completing the read or waking anyone, as its owner is about to free
// it.
void SimUsbProbe::Forget(SimUsbRead* read)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (ReadPipe* p : {&msgPipe_, &dataPipe_})
        if (p->pending == read)
            p->pending = nullptr;
}

// The caller must hold mutex_, as SimUsbBus does when it logs the overlapped calls.
void SimUsbProbe::LogCall(Call call, uint8_t pipe, FT_STATUS status, uint32_t length)
{
    calls_.push_back(CallRecord{call, pipe, status, length});
}

bool SimUsbProbe::Fails(Call call, uint8_t pipe) const
{
    // Pipe 0 in the faults hits the call on all pipes. Any other value matches that pipe only, so
    // it spares calls that pass 0, such as Create.
    return (faults_.failing & Bit(call)) != 0 && (faults_.failPipe == 0 || faults_.failPipe == pipe);
}

SimUsbProbe::ReadPipe* SimUsbProbe::PipeOf(uint8_t pipe)
{
    return pipe == kMsgPipe ? &msgPipe_ : pipe == kDataPipe ? &dataPipe_ : nullptr;
}

const SimUsbProbe::ReadPipe* SimUsbProbe::PipeOf(uint8_t pipe) const
{
    return pipe == kMsgPipe ? &msgPipe_ : pipe == kDataPipe ? &dataPipe_ : nullptr;
}

// The one place where a read becomes Done; the caller holds mutex_. Both waiting and polling
// callers then pick up the stored status.
void SimUsbProbe::Complete(SimUsbRead& read, FT_STATUS status, uint32_t count)
{
    read.state = SimUsbRead::Done;
    read.status = status;
    read.count = count;
    for (ReadPipe* p : {&msgPipe_, &dataPipe_}) {
        // Cleared only for this very read: a second read refused on a busy pipe also comes through
        // here and must not displace the first.
        if (p->pending == &read)
            p->pending = nullptr;
        if (p->id == read.pipe)
            p->changed.notify_all();
    }
}

void SimUsbProbe::FailPending(FT_STATUS status)
{
    for (ReadPipe* p : {&msgPipe_, &dataPipe_}) {
        SimUsbRead* read = p->pending;
        if (!read)
            continue;
        // As in AbortPipe, a buffer being filled is only marked, here with the status the caller
        // chose.
        if (read->filling) {
            read->abortSeen = true;
            read->abortStatus = status;
        } else {
            Complete(*read, status, 0);
        }
    }
}

void SimUsbProbe::QueueReply(uint8_t type, const std::vector<uint32_t>& words)
{
    // Mailbox packets are still delivered while command replies are dropped.
    if (faults_.dropReplies && type == kReplyType)
        return;
    // Words that do not fit the transfer are cut off silently. The transfer has the full size with
    // zeros at its end, and the header tells how much counts: two words give 4 + 8 = 12 bytes.
    const std::size_t count = std::min<std::size_t>(words.size(), (kMsgTransfer - 4) / 4);
    std::vector<uint8_t> transfer(kMsgTransfer, 0);
    PutLe32(transfer.data(), HeaderWord(uint32_t(4 + 4 * count), true, true, type));
    for (std::size_t i = 0; i < count; ++i)
        PutLe32(transfer.data() + 4 + 4 * i, words[i]);
    // The due time is fixed when the reply is queued, so a later change of the delay does not move
    // it.
    msgPipe_.queue.push_back(
        Transfer{std::move(transfer), std::chrono::steady_clock::now() + faults_.replyDelay});
    msgPipe_.changed.notify_all();
}

// --- packets from the host ---

void SimUsbProbe::Execute(const uint8_t* bytes, uint32_t length)
{
    HostPacket packet;
    std::vector<uint32_t>& words = packet.payload;
    if (length < 8 || Le32(bytes) != kSyncWord) {
        packet.refused = true;
        packet.note = Text("no sync word ahead of the header (%u bytes)", length);
    } else {
        const uint32_t header = Le32(bytes + 4);
        // Counts header and payload minus one, without the sync word. A 16-byte write with two
        // payload words therefore needs 11 here: 11 + 1 + 4 = 16.
        const uint32_t field = header & 0x7FF;
        packet.type = uint8_t((header >> 24) & 0xF);
        if (!(header & 0x8000)) {
            packet.refused = true;
            packet.note = "fromHost is clear";
        } else if (field + 1 + 4 != length || (field + 1) % 4 != 0) {
            packet.refused = true;
            packet.note = Text("length field %u does not match the %u bytes written", field, length);
        } else {
            for (uint32_t at = 8; at < length; at += 4)
                words.push_back(Le32(bytes + at));
            // The payload is stored already, so a packet refused for its type still shows its
            // words in the record.
            if (packet.type != kCommandType && packet.type != kIpMboxType) {
                packet.refused = true;
                packet.note = Text("type %u is no host packet type", packet.type);
            }
        }
    }

    // A refused packet is not executed but is recorded below with its note.
    if (!packet.refused && packet.type == kCommandType) {
        ExecuteCommands(words, packet);
    } else if (!packet.refused && packet.type == kIpMboxType) {
        // Its answers come back through the sink, on this thread.
        if (ipMailbox_.Receive(words.data(), words.size()) != 0)
            packet.note = "no IP-mailbox request";
    }
    {
        // Recorded after execution, so whoever waits for the packet finds its replies queued
        // already.
        std::lock_guard<std::mutex> lock(mutex_);
        hostPackets_.push_back(std::move(packet));
    }
    hostPacketTaken_.notify_all();
}

// Runs the commands in order and stops at the first malformed one with a note. Earlier commands
// have taken effect by then, and the packet does not count as refused.
void SimUsbProbe::ExecuteCommands(const std::vector<uint32_t>& words, HostPacket& packet)
{
    DrpPort* drp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The port is copied so that its calls run without the lock.
        drp = drp_;
    }
    // Counts the DRP writes in advance, because the port must be told which write is the last. The
    // steps match those of the main loop: a length field of 11 spans 12 / 4 = 3 words. The minimum
    // of 1 keeps a tiny length field from stalling the loop.
    std::size_t drpWrites = 0;
    for (std::size_t i = 0; i < words.size();) {
        const uint8_t id = uint8_t(words[i] >> 24);
        if (id == 16)
            ++drpWrites, i += 2;
        else
            i += id == 0 ? std::max<std::size_t>(1, ((words[i] & 0x3FF) + 1) / 4) : 1;
    }

    std::size_t drpIndex = 0;
    std::size_t i = 0;
    while (i < words.size()) {
        const uint32_t word = words[i];
        const uint8_t id = uint8_t(word >> 24);
        const uint8_t flag = uint8_t((word >> 10) & 1);
        const uint16_t mmrAddress = uint16_t((word >> 12) & 0xFFF);
        // Number of values after the command word: a length field of 15 gives 16 / 4 - 1 = 3.
        // Below 3 the subtraction wraps round, which the check for less than 7 catches before the
        // count is used.
        const uint32_t mmrCount = ((word & 0x3FF) + 1) / 4 - 1;
        if (id == 0 || id == 1) {
            // A length field of 7 stands for one value, the least allowed. A write must also have
            // all its words inside the packet, or the copy loop would read past the end.
            if ((word & 0x3FF) < 7 || (id == 1 && mmrCount > kMaxMmrReadCount) ||
                (id == 0 && i + 1 + mmrCount > words.size())) {
                packet.note = Text("MMR command at word %u has an invalid count (length field %u)",
                                   unsigned(i), word & 0x3FF);
                return;
            }
            std::vector<uint16_t> values(mmrCount);
            const uint16_t count = uint16_t(mmrCount);
            if (id == 0) {
                std::vector<uint16_t> masks(mmrCount);
                for (uint32_t k = 0; k < mmrCount; ++k) {
                    // Each word holds the value in its low half and the mask in its high half:
                    // 0x00FF1234 is value 0x1234 with mask 0x00FF.
                    values[k] = uint16_t(words[i + 1 + k]);
                    masks[k] = uint16_t(words[i + 1 + k] >> 16);
                }
                SimProbe::RegWrite(&model_, mmrAddress, values.data(), masks.data(), &count, &flag);
                i += 1 + mmrCount;
            } else {
                // A read the register path fails is not answered: the host times out.
                if (SimProbe::RegRead(&model_, mmrAddress, values.data(), &count, &flag) == 0) {
                    // Repeats id and address with the length of the reply: three values from
                    // address 0x010 give 0x0101000F. Each 16-bit value then takes a word of its
                    // own.
                    std::vector<uint32_t> reply{1u << 24 | uint32_t(mmrAddress) << 12 |
                                                (((mmrCount + 1) * 4 - 1) & 0x3FF)};
                    for (uint16_t value : values)
                        reply.push_back(value);
                    std::lock_guard<std::mutex> lock(mutex_);
                    QueueReply(kReplyType, reply);
                }
                i += 1;
            }
        } else if (id == 16 || id == 17) {
            // From the low end: ten address bits, three for sel2, two for sel1, four for sel0,
            // then the flag. 0x1108C405 is a read with flag 1, sel0 1, sel1 2, sel2 1 and address
            // 5.
            const uint16_t address = uint16_t(word & 0x3FF);
            const uint8_t sel2 = uint8_t((word >> 10) & 0x7);
            const uint8_t sel1 = uint8_t((word >> 13) & 0x3);
            const uint8_t sel0 = uint8_t((word >> 15) & 0xF);
            if (id == 16 && i + 1 >= words.size()) {
                packet.note = Text("DrpWrite at word %u lacks its data word", unsigned(i));
                return;
            }
            const bool drpFlag = (word >> 19) & 1;
            if (id == 16) {
                const uint32_t data = words[i + 1];
                // The data word splits like an MMR word, value low and mask high. A packet's only
                // DRP write is both first and last. The result is not sent back to the host.
                drp->Write(drpFlag, sel0, sel1, sel2, address, uint16_t(data), uint16_t(data >> 16),
                           drpIndex == 0, drpIndex + 1 == drpWrites);
            } else {
                uint32_t value = 0;
                // Each successful read sends a message of its own; a failed one sends nothing.
                if (drp->Read(drpFlag, sel0, sel1, sel2, address, value) == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The reply repeats only the id and the address, not the flag or the
                    // selectors, so the host has to match it to its request by other means, such
                    // as order.
                    QueueReply(kReplyType, {17u << 24 | address, value});
                }
            }
            if (id == 16)
                ++drpIndex;
            i += id == 16 ? 2 : 1;
        } else {
            packet.note = Text("unknown command id %u at word %u", id, unsigned(i));
            return;
        }
    }
}
