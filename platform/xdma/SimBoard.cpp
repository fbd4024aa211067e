/*
 * Simulates the board between host calls and embedded software. Write logs a packet and hands it
 * to the bootloader or, once the software runs, to TakePacket, which joins payloads into a frame
 * and calls the software; its answers go through SendMsgFrame into the queue that Read empties.
 * h2cMutex serialises the sink and the software, c2hMutex the stream to the host, and mutex the
 * log, faults, registers and counters. mutex may be taken while h2cMutex is held, not the other
 * way round, and c2hMutex and mutex are not held together here.
 */
#include "platform/xdma/SimBoard.h"

#include "common/KsErrorCodes.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t kTypeCommand = 11;
constexpr uint32_t kTypeMessage = 12;
// Bounds one wait in Read, so a stop flag set without a notification is still seen within about
// 100 ms.
constexpr auto kReadSlice = std::chrono::milliseconds(100);

uint32_t Le32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void PutLe32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

} // namespace

SimBoard::SimBoard(int channel, const Settings& settings)
    : channel(channel), settings(settings), probe(settings.scenario),
      bootloader(true, settings.softwareRevision)
{
    bootloader.SetImageRevision(settings.imageRevision);
    if (settings.imageError != 0) {
        SimBootloader::Faults faults;
        faults.imageError = settings.imageError;
        bootloader.SetFaults(faults);
    }
    probe.SetUploadConsumer([this] {
        std::lock_guard<std::mutex> lock(c2hMutex);
        ++uploadsStarted;
        c2hReady.notify_all();
    });
}

namespace {

bool IsBootloaderRegister(uint32_t address)
{
    return address == SimBootloader::kKernelReset || address == SimBootloader::kSoftwareStatus ||
           address == SimBootloader::kSoftwareRevision || address == SimBootloader::kErrorCode ||
           address == SimBootloader::kBootloader;
}

} // namespace

SimBoard::~SimBoard() = default;

// The caller holds mutex; nothing is locked here.
void SimBoard::Log(Access::Kind kind, uint32_t address, uint32_t value, uint32_t code)
{
    ++counts[kind];
    if (log.size() < kMaxLogEntries)
        log.push_back(Access{kind, address, value, code});
}

uint32_t SimBoard::Open(std::string& problem)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const uint32_t code = faults.openFails ? KsErr::HwPcieDriverStartFailed : 0;
        Log(Access::Open, 0, 0, code);
        if (code) {
            problem = "the simulated board of channel " + std::to_string(channel) + " refuses to open";
            return code;
        }
    }
    std::lock_guard<std::mutex> sink(h2cMutex);
    // Tests the count before the increment, so just the step from 0 to 1 builds software. A
    // refused open returned earlier and is not counted, so it must not be matched by a Close.
    if (opened++ == 0 && factory)
        software = factory(*this);
    return 0;
}

void SimBoard::Close()
{
    // Declared outside the locked block so that the software is destroyed after h2cMutex is
    // released; its destructor may then wait for a thread that needs the lock.
    std::unique_ptr<SimBoardSoftware> stopped;
    {
        std::lock_guard<std::mutex> sink(h2cMutex);
        if (opened > 0 && --opened == 0 && factory)
            stopped = std::move(software);
    }
}

// Queued items go first, then uploads pulled from the model, then a wait. A stop or a WakeReader
// call ends the read with HwPcieBoardReadStopped and length 0.
uint32_t SimBoard::Read(uint8_t* buffer, uint32_t capacity, uint32_t& length, const std::atomic<bool>& stop)
{
    length = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (faults.readsFail) {
            Log(Access::Read, 0, 0, KsErr::HwPcieBoardReadFailed);
            return KsErr::HwPcieBoardReadFailed;
        }
    }
    std::vector<uint8_t> item;
    uint32_t code = KsErr::HwPcieBoardReadStopped;
    {
        std::unique_lock<std::mutex> lock(c2hMutex);
        // Only a WakeReader after this point ends the read; an earlier one is not remembered.
        const uint64_t seen = wakeups;
        while (!stop.load() && wakeups == seen) {
            if (!queue.empty()) {
                // An item too large for the buffer fails the read and is still removed below: with
                // a capacity of 512, a 1024-byte message is lost.
                if (queue.front().size() > capacity) {
                    code = KsErr::HwPcieBoardReadFailed;
                } else {
                    item = std::move(queue.front());
                    std::memcpy(buffer, item.data(), item.size());
                    length = uint32_t(item.size());
                    code = 0;
                }
                queue.pop_front();
                break;
            }
            // The model's uploads, made on this thread without the stream's lock.
            const uint64_t started = uploadsStarted;
            // The upload callback locks c2hMutex itself, so holding it during PullUpload could
            // deadlock.
            lock.unlock();
            // Whole packets only: a capacity of 4096 allows 3 packets, 3096 bytes.
            const std::size_t packets =
                probe.PullUpload(buffer, std::min<std::size_t>(capacity / kDataPacketSize, kMaxDataPackets));
            lock.lock();
            if (packets > 0) {
                length = uint32_t(packets * kDataPacketSize);
                code = 0;
                break;
            }
            // Whatever arrived while the lock was released has already sent its notification, so
            // everything is checked again before waiting; otherwise it would sit for a whole
            // slice.
            if (queue.empty() && uploadsStarted == started && !stop.load() && wakeups == seen)
                c2hReady.wait_for(lock, kReadSlice);
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    Log(Access::Read, length, 0, code);
    return code;
}

void SimBoard::WakeReader()
{
    std::lock_guard<std::mutex> lock(c2hMutex);
    ++wakeups;
    c2hReady.notify_all();
}

uint32_t SimBoard::Write(const uint8_t* packet, uint32_t length)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const uint32_t header = length >= 4 ? Le32(packet) : 0;
        const uint32_t code = faults.writesFail ? KsErr::HwPcieBoardWriteFailed : 0;
        Log(Access::Write, length, header, code);
        if (code)
            return code;
    }
    if (!SoftwareRunning())
        return bootloader.Write(packet, length);
    std::lock_guard<std::mutex> sink(h2cMutex);
    // The host gets 0 even if the packet is refused; only the refused count shows it.
    TakePacket(packet, length);
    return 0;
}

void SimBoard::TakePacket(const uint8_t* packet, uint32_t length)
{
    const uint32_t header = length >= 4 ? Le32(packet) : 0;
    // Type is in bits 24-27, and bits 0-10 hold the length less one. A full 1024-byte packet from
    // the host that is both first and last has the header 0x0B009BFF.
    const uint32_t type = (header >> 24) & 0xF;
    const bool first = header & (1u << 12);
    const bool last = header & (1u << 11);
    const bool fromHost = header & (1u << 15);
    const uint32_t declared = (header & 0x7FF) + 1;
    if (length < 4 || type != kTypeCommand || !fromHost || declared != length || length > kMsgPacketSize ||
        (!first && !joining)) {
        std::lock_guard<std::mutex> lock(mutex);
        ++refused;
        return;
    }
    // A new first packet discards the payload of an unfinished frame.
    if (first)
        partial.clear();
    joining = true;
    partial.insert(partial.end(), packet + 4, packet + length);
    if (!last)
        return;
    joining = false;
    std::vector<uint8_t> frame;
    frame.swap(partial);
    const uint32_t frameLength = frame.size() >= 4 ? Le32(frame.data()) : 0;
    // The BSON length counts its own four bytes and the closing zero, so 5 is the minimum. A
    // length of 30 in a 1020-byte payload cuts the frame to 30 bytes; one beyond the joined bytes
    // is refused.
    if (frameLength < 5 || frameLength > frame.size()) {
        std::lock_guard<std::mutex> lock(mutex);
        ++refused;
        return;
    }
    frame.resize(frameLength);
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frame);
    }
    // Runs with h2cMutex held but not mutex: the software may send frames or access registers from
    // here, but calling Write, Open, Close or SetSoftware on this thread would deadlock.
    if (!settings.silent && software)
        software->Command(*this, frame.data(), uint32_t(frame.size()));
}

uint32_t SimBoard::ReadRegister(uint32_t address, uint32_t& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t code = 0;
    if (faults.registersFail || address % 4 != 0) {
        code = KsErr::HwPcieBoardRegisterAccessFailed;
    } else if (IsBootloaderRegister(address)) {
        code = bootloader.ReadRegister(address, value);
    } else if (address == kFpgaRevision) {
        value = settings.fpgaRevision;
    } else {
        const std::size_t index = address / 4;
        // A word beyond the grown storage reads as 0, without enlarging it.
        value = index < registers.size() ? registers[index] : 0;
    }
    // Logs 0 on failure, since value may not have been set.
    Log(Access::RegisterRead, address, code ? 0 : value, code);
    return code;
}

uint32_t SimBoard::WriteRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t code = 0;
    if (faults.registersFail || address % 4 != 0) {
        code = KsErr::HwPcieBoardRegisterAccessFailed;
    } else if (IsBootloaderRegister(address)) {
        code = bootloader.WriteRegister(address, value);
    } else {
        const std::size_t index = address / 4;
        // Grows up to the written word and zeroes the gap: address 0x40 is index 16, so the size
        // becomes 17.
        if (index >= registers.size())
            registers.resize(index + 1, 0);
        registers[index] = value;
    }
    Log(Access::RegisterWrite, address, value, code);
    return code;
}

void SimBoard::SendMsgFrame(const uint8_t* frame, uint32_t length)
{
    if (length > kMsgPayloadSize) {
        std::lock_guard<std::mutex> lock(mutex);
        ++dropped;
        return;
    }
    std::vector<uint8_t> packet(kMsgPacketSize, 0);
    // Length field 1023, first and last: the whole payload is one message.
    PutLe32(packet.data(), kTypeMessage << 24 | 1u << 12 | 1u << 11 | (kMsgPacketSize - 1));
    // The rest of the payload stays zero as padding.
    std::memcpy(packet.data() + 4, frame, length);
    Push(std::move(packet));
}

void SimBoard::PushMessagePacket(const uint8_t* packet)
{
    Push(std::vector<uint8_t>(packet, packet + kMsgPacketSize));
}

void SimBoard::PushDataBlock(const uint8_t* block, uint32_t length)
{
    Push(std::vector<uint8_t>(block, block + length));
}

void SimBoard::Push(std::vector<uint8_t> item)
{
    std::lock_guard<std::mutex> lock(c2hMutex);
    queue.push_back(std::move(item));
    c2hReady.notify_all();
}

void SimBoard::SetSoftwareFactory(SoftwareFactory next)
{
    std::lock_guard<std::mutex> sink(h2cMutex);
    // Software already running is kept; the new factory is used when the open count next leaves 0.
    factory = std::move(next);
}

void SimBoard::SetSoftware(std::unique_ptr<SimBoardSoftware> next)
{
    std::lock_guard<std::mutex> sink(h2cMutex);
    // The old software is destroyed with h2cMutex held, so its destructor must not need that lock.
    software = std::move(next);
}

bool SimBoard::SoftwareRunning() const
{
    // Looks at the bootloader's state alone; it can be true with no software object set.
    return bootloader.GetState() == SimBootloader::State::Running;
}

void SimBoard::SetFaults(const Faults& next)
{
    std::lock_guard<std::mutex> lock(mutex);
    faults = next;
}

SimBoard::Faults SimBoard::GetFaults() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return faults;
}

std::vector<SimBoard::Access> SimBoard::AccessLog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::size_t SimBoard::CountAccesses(Access::Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return counts[kind];
}

std::vector<std::vector<uint8_t>> SimBoard::ReceivedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
}

uint32_t SimBoard::RefusedPackets() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
}

uint32_t SimBoard::DroppedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
}

std::size_t SimBoard::PendingReads() const
{
    std::lock_guard<std::mutex> lock(c2hMutex);
    // Uploads the model has yet to deliver are not counted, as Read pulls them without queueing.
    return queue.size();
}
