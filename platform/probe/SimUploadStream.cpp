/*
 * Produces the packets of one upload in order, driven by the number delivered and two byte
 * positions, one for timing records and one for samples. The constructor fixes the packet total;
 * Next chooses the phase, fills a buffer and has SimUploadSink frame it. Sample rows are generated
 * from the pattern in blocks and cached, and Abort merely shortens the total so that the next call
 * closes the upload.
 */
#include "platform/probe/SimUploadStream.h"

#include "platform/probe/SimUploadSink.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kData = SimUploadSink::kDataBytes;
constexpr uint64_t kRecord = SimUploadSink::kRecordBytes;
// Rows generated at a time: about 64 KiB of samples.
constexpr uint64_t kCacheBytes = 65536;

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

SimUploadStream::SimUploadStream(uint32_t uuid, SimCaptureRecord record, uint64_t captures,
                                 uint64_t sampleBytes, const SimUploadFaults& faults)
    : uuid_(uuid), record_(std::move(record)), captures_(captures), sampleBytes_(sampleBytes),
      faults_(faults), rowBytes_(record_.pattern.Words() * 2),
      timingPackets_(CeilDiv(captures * kRecord, kData))
{
    const uint64_t all = captures_ * sampleBytes_;
    sampleTotal_ = all - std::min(all, faults_.shortBy);
    // At least one sample packet is counted even with no samples, so that something carries the
    // last flag. Two captures of 1500 bytes take 1 timing packet and 3 sample packets.
    total_ = timingPackets_ + std::max<uint64_t>(1, CeilDiv(sampleTotal_, kData));
}

uint64_t SimUploadStream::RecordBytes(uint64_t k) const
{
    if (k >= record_.triggers.size() || rowBytes_ == 0)
        return 0;
    return std::min(sampleBytes_, record_.samplesPerCapture * rowBytes_);
}

bool SimUploadStream::Next(uint8_t* slot)
{
    if (Finished())
        return false;
    const bool first = delivered_ == 0;
    const bool last = delivered_ + 1 == total_;
    uint8_t data[kData];
    std::size_t bytes = 0;
    uint8_t type = 0;
    if (aborted_) {
        // The empty packet that ends an aborted upload.
    } else if (delivered_ < timingPackets_) {
        type = 1;
        bytes = std::size_t(std::min(kData, captures_ * kRecord - timingAt_));
        FillTiming(data, bytes);
    } else {
        bytes = std::size_t(std::min(kData, sampleTotal_ - sampleAt_));
        FillSamples(data, bytes);
    }
    const SimUploadSink::Packet packet = SimUploadSink::MakePacket(type, first, last, uuid_, data, bytes);
    std::memcpy(slot, packet.data(), packet.size());
    ++delivered_;
    // Tested after the increment, so packets count from 1 and a setting of 0 matches none. Byte 3
    // of the slot is the header's top byte, whose low nibble is the type.
    if (faults_.corruptPacket == delivered_)
        slot[3] = uint8_t((slot[3] & 0xF0) | 2);
    return true;
}

void SimUploadStream::Abort()
{
    if (Finished() || aborted_)
        return;
    aborted_ = true;
    // An upload aborted before its first packet still sends one, with both the first and last
    // flags.
    total_ = delivered_ + 1;
}

void SimUploadStream::FillTiming(uint8_t* out, std::size_t count)
{
    while (count > 0) {
        const uint64_t k = timingAt_ / kRecord;
        const std::vector<uint8_t> r = SimUploadSink::TimingRecord(record_, k);
        const std::size_t from = std::size_t(timingAt_ % kRecord);
        const std::size_t n = std::min(count, r.size() - from);
        std::memcpy(out, r.data() + from, n);
        out += n;
        count -= n;
        timingAt_ += n;
    }
}

void SimUploadStream::FillSamples(uint8_t* out, std::size_t count)
{
    while (count > 0) {
        // sampleBytes_ cannot be 0 here: the total would then be 0 too, and the loop would not
        // run.
        const uint64_t k = sampleAt_ / sampleBytes_;
        const uint64_t at = sampleAt_ % sampleBytes_;
        const uint64_t held = RecordBytes(k);
        std::size_t n = std::size_t(std::min<uint64_t>(count, sampleBytes_ - at));
        if (at >= held) {
            std::memset(out, 0, n);
        } else {
            const uint64_t row = at / rowBytes_;
            // cacheRows_ starts at 0, so the first lookup misses.
            if (cacheCapture_ != k || row < cacheRow_ || row >= cacheRow_ + cacheRows_) {
                cacheCapture_ = k;
                cacheRow_ = row;
                cacheRows_ =
                    std::min(std::max<uint64_t>(1, kCacheBytes / rowBytes_), record_.samplesPerCapture - row);
                cache_.resize(std::size_t(cacheRows_ * rowBytes_));
                // Row 0 lies triggerPosition samples before the trigger: a trigger at 1000 with
                // position 100 starts the capture at 900.
                const uint64_t t0 = record_.triggers[k] - record_.triggerPosition;
                record_.pattern.FillRows(t0 + row, cacheRows_, cache_.data());
            }
            const uint64_t from = at - cacheRow_ * rowBytes_;
            // A copy ends at the record's data or the cached block, whichever comes first; the
            // loop then refills or writes zeros.
            n = std::size_t(std::min<uint64_t>({n, held - at, cache_.size() - from}));
            std::memcpy(out, cache_.data() + from, n);
        }
        out += n;
        count -= n;
        sampleAt_ += n;
    }
}
