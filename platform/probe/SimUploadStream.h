#pragma once

#include "platform/probe/SimCaptureIp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Faults of the uploads a read controller starts.
struct SimUploadFaults
{
    // Sample bytes left out at the end: the upload delivers fewer bytes than its size says and
    // its last packet, shorter or earlier, still carries the last flag.
    uint64_t shortBy = 0;
    // Number (from 1) of the packet sent with type 2, which no receiver accepts; 0 for none.
    uint64_t corruptPacket = 0;
};

// One upload of a read controller, made packet by packet as the host takes it, so an upload
// of gigabytes is never held whole: c captures' 32-byte timing records in type-1 packets (32
// to a packet), then the captures' samples back to back in type-0 packets of 1024 bytes (the
// last one shorter, with the last flag). A capture's samples are the record's, sampleBytes of
// each; bytes beyond what the record holds, and captures it lacks, are zeros. Packet layout in
// SimUploadSink. Not thread-safe: the sink's lock guards it.
class SimUploadStream
{
public:
    SimUploadStream(uint32_t uuid, SimCaptureRecord record, uint64_t captures, uint64_t sampleBytes,
                    const SimUploadFaults& faults = {});

    uint32_t Uuid() const { return uuid_; }
    // Packets it sends in all (one more than delivered, at most, once aborted).
    uint64_t TotalPackets() const { return total_; }
    uint64_t Delivered() const { return delivered_; }
    // Sample bytes it sends in all, timing records not counted.
    uint64_t SampleBytes() const { return sampleTotal_; }
    // Its last packet has gone.
    bool Finished() const { return delivered_ >= total_; }
    // Writes the next packet into a 1032-byte slot; false once finished.
    bool Next(uint8_t* slot);
    // Drops what is left; unless its last packet has gone, one empty type-0 packet with the
    // last flag follows, so the host's transfer ends.
    void Abort();

private:
    void FillTiming(uint8_t* out, std::size_t count);
    void FillSamples(uint8_t* out, std::size_t count);
    // Bytes of capture k that the record holds (the rest of its sampleBytes are zeros).
    uint64_t RecordBytes(uint64_t k) const;

    uint32_t uuid_;
    SimCaptureRecord record_;
    uint64_t captures_;
    uint64_t sampleBytes_;
    SimUploadFaults faults_;
    uint32_t rowBytes_;
    uint64_t timingPackets_;
    uint64_t sampleTotal_;
    uint64_t total_;
    uint64_t delivered_ = 0;
    bool aborted_ = false;
    uint64_t timingAt_ = 0; // bytes of timing records sent
    uint64_t sampleAt_ = 0; // sample bytes sent
    // Rows cacheRow_ .. + cacheRows_ - 1 of capture cacheCapture_, generated ahead.
    std::vector<uint8_t> cache_;
    uint64_t cacheCapture_ = 0;
    uint64_t cacheRow_ = 0;
    uint64_t cacheRows_ = 0;
};
