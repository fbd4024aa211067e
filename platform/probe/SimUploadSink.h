#pragma once

#include "platform/probe/SimUploadStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct SimCaptureRecord;

// Where the capture FIFO read controllers put what they upload: data packets in 1032-byte
// slots, as the data pipe of the USB bridge and a PCIe channel carry them. A packet: header
// word (bits 0-10 the packet's bytes minus 1, bit 11 last, bit 12 first, bits 24-27 the type;
// fixed size, from-host and the other bits 0), the capture uuid word, then up to 1024 data
// bytes; the rest of the slot is 0. An upload of c captures is c timing records of 32 bytes in
// type-1 packets (32 to a packet), then the captures' samples back to back in type-0 packets
// of 1024 bytes (the last one shorter); the last type-0 packet carries the last flag. Timing
// record of capture k: bytes 0-7 its trigger time (samples since the start), 8-11 k, 12-15
// samples per capture, 16-19 the trigger position, the rest 0.
//
// The uploads wait here in the order they started, each made packet by packet as it is taken
// (SimUploadStream), so memory stays the same whatever their size. The host's end of the link
// takes them with Pull (a data pipe, a board's card-to-host stream) or a test with Take. All
// operations are thread-safe (one lock of its own).
class SimUploadSink
{
public:
    static constexpr std::size_t kSlotBytes = 1032;
    static constexpr std::size_t kDataBytes = 1024;
    static constexpr std::size_t kRecordBytes = 32;
    using Packet = std::array<uint8_t, kSlotBytes>;

    static Packet MakePacket(uint8_t type, bool first, bool last, uint32_t uuid, const uint8_t* data,
                             std::size_t bytes);
    // Every packet of one upload of `captures` captures (of record, zeros where it holds
    // fewer), `sampleBytes` of each; for tests of small uploads.
    static std::vector<Packet> BuildUpload(uint32_t uuid, const SimCaptureRecord& record, uint64_t captures,
                                           uint64_t sampleBytes);
    static std::vector<uint8_t> TimingRecord(const SimCaptureRecord& record, uint64_t k);

    // Queues an upload behind the others; the ready hook is called after it.
    std::shared_ptr<SimUploadStream> Start(uint32_t uuid, SimCaptureRecord record, uint64_t captures,
                                           uint64_t sampleBytes, const SimUploadFaults& faults);
    void Abort(SimUploadStream& upload);
    bool Finished(const SimUploadStream& upload) const;
    // Writes up to maxSlots packets of the oldest upload not finished into consecutive 1032-byte
    // slots, ending after its last packet; returns their count, 0 when nothing waits.
    std::size_t Pull(uint8_t* slots, std::size_t maxSlots);
    // Every packet left of every upload, in order.
    std::vector<Packet> Take();
    // Called (without this sink's lock) when an upload has been queued.
    void SetReadyHook(std::function<void()> hook);

private:
    mutable std::mutex mutex_; // guards everything below and every queued upload
    std::deque<std::shared_ptr<SimUploadStream>> uploads_;
    std::function<void()> ready_;
};
