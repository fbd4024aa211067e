#include "platform/probe/SimUploadSink.h"

#include "platform/probe/SimCaptureIp.h"

#include <algorithm>
#include <cstring>

namespace {

void PutLe(uint8_t* at, uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

SimUploadSink::Packet SimUploadSink::MakePacket(uint8_t type, bool first, bool last, uint32_t uuid,
                                                const uint8_t* data, std::size_t bytes)
{
    Packet p{};
    bytes = std::min(bytes, kDataBytes);
    const uint32_t header = static_cast<uint32_t>((8 + bytes - 1) & 0x7FF) | (last ? 1u << 11 : 0) |
                            (first ? 1u << 12 : 0) | (uint32_t(type & 0xF) << 24);
    PutLe(p.data(), header, 4);
    PutLe(p.data() + 4, uuid, 4);
    if (bytes != 0)
        std::memcpy(p.data() + 8, data, bytes);
    return p;
}

std::vector<uint8_t> SimUploadSink::TimingRecord(const SimCaptureRecord& record, uint64_t k)
{
    std::vector<uint8_t> r(kRecordBytes, 0);
    PutLe(r.data(), k < record.triggers.size() ? record.triggers[k] : 0, 8);
    PutLe(r.data() + 8, k, 4);
    PutLe(r.data() + 12, record.samplesPerCapture, 4);
    PutLe(r.data() + 16, record.triggerPosition, 4);
    return r;
}

std::vector<SimUploadSink::Packet> SimUploadSink::BuildUpload(uint32_t uuid, const SimCaptureRecord& record,
                                                              uint64_t captures, uint64_t sampleBytes)
{
    std::vector<Packet> packets;
    std::vector<uint8_t> records;
    for (uint64_t k = 0; k < captures; ++k) {
        const std::vector<uint8_t> r = TimingRecord(record, k);
        records.insert(records.end(), r.begin(), r.end());
    }
    for (std::size_t at = 0; at < records.size(); at += kDataBytes)
        packets.push_back(MakePacket(1, packets.empty(), false, uuid, records.data() + at,
                                     std::min(kDataBytes, records.size() - at)));
    std::vector<uint8_t> samples;
    for (uint64_t k = 0; k < captures; ++k) {
        std::vector<uint8_t> bytes = record.CaptureBytes(k);
        bytes.resize(static_cast<std::size_t>(sampleBytes), 0);
        samples.insert(samples.end(), bytes.begin(), bytes.end());
    }
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kDataBytes, samples.size() - at);
        const bool last = at + n >= samples.size();
        packets.push_back(MakePacket(0, packets.empty(), last, uuid, samples.data() + at, n));
        at += n;
    } while (at < samples.size());
    return packets;
}

std::vector<SimUploadSink::Packet> SimUploadSink::Take()
{
    std::vector<Packet> out(packets_.begin(), packets_.end());
    packets_.clear();
    return out;
}
