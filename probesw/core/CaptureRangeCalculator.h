#pragma once

#include "kcom/CapturePayloads.h"
#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <vector>

// Which capture shapes fit into the memory a capture unit may use: how many
// captures, how many samples each, where the trigger may sit. Wishes that do
// not fit are moved to the nearest value that does. Reads no hardware.
//
// Quantities: A the IP's local memory in samples, B the bytes per sample (the
// sample width rounded up to whole 16-bit words), M the probe memory in 4 KiB
// pages. Every capture also takes a 32-byte record; R(n) is the pages of n
// records. In the paged layout every capture has whole pages of its own
// (256 samples of slack and one page more); in the compact layout (IP type 0
// only) the captures follow each other.
//
// A sample width of 0 and, for IP type 0, an IP memory below 32 samples are
// refused (CaptureUnknownIpType with the reason): nothing can be computed
// from them. Where the records alone need more pages than there are, the
// page differences are taken as 0.
class CaptureRangeCalculator
{
public:
    CaptureRangeCalculator() = default;

    VelResVStd<DataAndTriggerReply> ComputeIpType0(const DataAndTriggerReq& request);
    VelResVStd<DataAndTriggerReply> ComputeIpType1(const DataAndTriggerReq& request);

    // 32, 64, 128, ... up to A; empty when A is below 32.
    std::vector<uint64_t> SampleCountList() const;

private:
    // The layout's two answers: captures of s samples that fit, and samples
    // per capture that fit n captures.
    struct Layout
    {
        const CaptureRangeCalculator* calc;
        bool paged;
        bool wideProduct; // the compact layout's product in 64 bits, K = u - R(c)
        uint64_t Captures(uint64_t s) const;
        uint64_t Samples(uint64_t n) const;
    };

    void Set(const DataAndTriggerReq& request, uint32_t granule);
    // Refuses the inputs no layout can be computed from; true when refused.
    bool Refused(const DataAndTriggerReq& request, bool needList,
                 VelResVStd<DataAndTriggerReply>& result) const;

    uint32_t RecordPages(uint64_t n) const;
    uint64_t PagesPerCapture(uint64_t s) const;
    uint64_t PagedCaptures(uint64_t s) const;
    uint64_t PagedSamples(uint64_t n) const;
    uint64_t CompactCaptures(uint64_t s, bool wideProduct) const;
    uint64_t CompactSamples(uint64_t n) const;
    // Steps 3 and 4 of the paged search (IP type 1, and IP type 0 with
    // transfer type 1) from the lower end low of the samples per capture.
    void Search(const DataAndTriggerReq& request, const Layout& layout, uint64_t low,
                DataAndTriggerReply& reply) const;
    static void Trigger(const DataAndTriggerReq& request, uint64_t upper, DataAndTriggerReply& reply);

    uint32_t ipMemory_ = 0;       // A
    uint32_t bytesPerSample_ = 0; // B
    uint32_t probePages_ = 0;     // M
    uint32_t granule_ = 32;       // G
};
