#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct SimCaptureRecord;

// Where the capture FIFO read controllers put what they upload: data packets
// in 1032-byte slots, as the data pipe of the USB bridge and a PCIe channel
// carry them. A packet: header word (bits 0-10 the packet's bytes minus 1,
// bit 11 last, bit 12 first, bits 24-27 the type; fixed size, from-host and
// the other bits 0), the capture uuid word, then up to 1024 data bytes; the
// rest of the slot is 0. An upload of c captures is c timing records of 32
// bytes in type-1 packets (32 to a packet), then the captures' samples back
// to back in type-0 packets of 1024 bytes (the last one shorter); the last
// type-0 packet carries the last flag. Timing record of capture k: bytes
// 0-7 its trigger time (samples since the start), 8-11 k, 12-15 samples per
// capture, 16-19 the trigger position, the rest 0.
class SimUploadSink
{
public:
    static constexpr std::size_t kSlotBytes = 1032;
    static constexpr std::size_t kDataBytes = 1024;
    static constexpr std::size_t kRecordBytes = 32;
    using Packet = std::array<uint8_t, kSlotBytes>;

    static Packet MakePacket(uint8_t type, bool first, bool last, uint32_t uuid, const uint8_t* data,
                             std::size_t bytes);
    // The packets of one upload of `captures` captures (of record, zeros
    // where it holds fewer), `sampleBytes` of each.
    static std::vector<Packet> BuildUpload(uint32_t uuid, const SimCaptureRecord& record, uint64_t captures,
                                           uint64_t sampleBytes);
    static std::vector<uint8_t> TimingRecord(const SimCaptureRecord& record, uint64_t k);

    void Deliver(const Packet& packet) { packets_.push_back(packet); }
    // Every packet delivered since the last take, in order.
    std::vector<Packet> Take();
    std::size_t Count() const { return packets_.size(); }

private:
    std::deque<Packet> packets_;
};
