/*
 * Frames upload packets and hands out queued uploads one at a time, oldest first. Start appends a
 * stream and signals the ready hook; Pull then drives the front stream slot by slot and removes it
 * once finished. The streams call back into the static MakePacket and TimingRecord, which take no
 * lock and so can run while Pull holds the mutex.
 */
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
    // The length field is the total minus 1: a full first packet of type 1 has 8 + 1024 - 1 =
    // 0x407, giving header 0x01001407. An empty last packet of type 0 gives 0x00000807.
    const uint32_t header = static_cast<uint32_t>((8 + bytes - 1) & 0x7FF) | (last ? 1u << 11 : 0) |
                            (first ? 1u << 12 : 0) | (uint32_t(type & 0xF) << 24);
    PutLe(p.data(), header, 4);
    PutLe(p.data() + 4, uuid, 4);
    // Skipped when empty, so data may then be null.
    if (bytes != 0)
        std::memcpy(p.data() + 8, data, bytes);
    return p;
}

std::vector<uint8_t> SimUploadSink::TimingRecord(const SimCaptureRecord& record, uint64_t k)
{
    std::vector<uint8_t> r(kRecordBytes, 0);
    // A capture the record lacks gets time 0, but its number and the sample fields are still
    // filled in.
    PutLe(r.data(), k < record.triggers.size() ? record.triggers[k] : 0, 8);
    PutLe(r.data() + 8, k, 4);
    PutLe(r.data() + 12, record.samplesPerCapture, 4);
    PutLe(r.data() + 16, record.triggerPosition, 4);
    return r;
}

std::vector<SimUploadSink::Packet> SimUploadSink::BuildUpload(uint32_t uuid, const SimCaptureRecord& record,
                                                              uint64_t captures, uint64_t sampleBytes)
{
    SimUploadStream upload(uuid, record, captures, sampleBytes);
    std::vector<Packet> packets(std::size_t(upload.TotalPackets()));
    for (Packet& p : packets)
        upload.Next(p.data());
    return packets;
}

std::shared_ptr<SimUploadStream> SimUploadSink::Start(uint32_t uuid, SimCaptureRecord record,
                                                      uint64_t captures, uint64_t sampleBytes,
                                                      const SimUploadFaults& faults)
{
    auto upload = std::make_shared<SimUploadStream>(uuid, std::move(record), captures, sampleBytes, faults);
    std::function<void()> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_.push_back(upload);
        // Copied under the lock and called after it is released. A hook that calls Pull would
        // otherwise lock the same non-recursive mutex again.
        ready = ready_;
    }
    if (ready)
        ready();
    return upload;
}

void SimUploadSink::Abort(SimUploadStream& upload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    upload.Abort();
}

bool SimUploadSink::Finished(const SimUploadStream& upload) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return upload.Finished();
}

std::size_t SimUploadSink::Pull(uint8_t* slots, std::size_t maxSlots)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A finished stream left at the front would yield no packets, and the caller would take the 0
    // for an empty queue.
    while (!uploads_.empty() && uploads_.front()->Finished())
        uploads_.pop_front();
    if (uploads_.empty())
        return 0;
    SimUploadStream& upload = *uploads_.front();
    std::size_t n = 0;
    while (n < maxSlots && upload.Next(slots + n * kSlotBytes)) {
        ++n;
        // Stops at the end of the upload even if others wait: with 5 packets left and 8 slots it
        // returns 5, and the next call begins the next upload.
        if (upload.Finished())
            break;
    }
    if (upload.Finished())
        uploads_.pop_front();
    return n;
}

std::vector<SimUploadSink::Packet> SimUploadSink::Take()
{
    std::vector<Packet> out;
    Packet p;
    // Each Pull locks separately, so uploads queued while this runs are taken as well.
    while (Pull(p.data(), 1) == 1)
        out.push_back(p);
    return out;
}

void SimUploadSink::SetReadyHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = std::move(hook);
}
