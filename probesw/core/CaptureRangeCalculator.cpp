/*
 * Computes which numbers of captures and samples fit into the probe memory. ComputeIpType0 and
 * ComputeIpType1 first call Set, which fills the members that the page arithmetic reads, then
 * refuse unusable input, and then choose values directly or through Search. Search asks a Layout
 * for the two limits, so the same steps serve the paged and the compact arrangement. The trigger
 * range comes last, because it depends on the samples per capture chosen before.
 */
#include "probesw/core/CaptureRangeCalculator.h"

#include "probesw/core/ProbeStatus.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kRecordBytes = 32;

uint64_t CeilDiv(uint64_t x, uint64_t y)
{
    return x / y + (x % y != 0 ? 1 : 0);
}

// Page differences that would go below zero are taken as 0.
uint64_t Less(uint64_t a, uint64_t b)
{
    return a > b ? a - b : 0;
}

} // namespace

void CaptureRangeCalculator::Set(const DataAndTriggerReq& request, uint32_t granule)
{
    granule_ = granule;
    ipMemory_ = static_cast<uint32_t>(request.getIpMemorySize());
    const uint64_t width = static_cast<uint32_t>(request.getSampleWidth());
    // Adding 15 before the shift and clearing bit 0 rounds up to an even number of bytes: 16 bits
    // give 2, 17 bits give 4. A width of at least 1 gives at least 2, so later divisions by it are
    // defined.
    bytesPerSample_ = static_cast<uint32_t>(((width + 15) >> 3) & ~uint64_t(1));
    // One unit of the requested size is 256 pages of 4 KiB, which is 1 MiB.
    probePages_ = static_cast<uint32_t>(static_cast<uint32_t>(request.getProbeMemorySize()) * 256u);
}

// The width is checked first, so a request with both faults reports the width. needList guards the
// callers that use front() and back() of the sample count list, which would be undefined on an
// empty list.
bool CaptureRangeCalculator::Refused(const DataAndTriggerReq& request, bool needList,
                                     VelResVStd<DataAndTriggerReply>& result) const
{
    std::string reason;
    if (request.getSampleWidth() <= 0)
        reason = "invalid sample width (value=" + std::to_string(request.getSampleWidth()) + ").";
    else if (needList && (request.getIpMemorySize() < 32))
        reason = "IP memory size below 32 samples (value=" + std::to_string(request.getIpMemorySize()) + ").";
    if (reason.empty())
        return false;
    result.AddMsg(ProbeStatus::CaptureUnknownIpType,
                  "Unable to compute capture range parameters due to " + reason, StatusSeverity::Critical);
    return true;
}

std::vector<uint64_t> CaptureRangeCalculator::SampleCountList() const
{
    std::vector<uint64_t> list;
    // The counter has 64 bits so that doubling cannot wrap to 0 and loop forever when the IP
    // memory is near the 32-bit limit. A memory of 1000 samples gives 32, 64, 128, 256 and 512.
    for (uint64_t v = 32; v <= ipMemory_; v *= 2)
        list.push_back(v);
    return list;
}

uint32_t CaptureRangeCalculator::RecordPages(uint64_t n) const
{
    // A page holds 128 records, so 128 captures take one page and 129 take two.
    return static_cast<uint32_t>(CeilDiv(kRecordBytes * n, kPage));
}

uint64_t CaptureRangeCalculator::PagesPerCapture(uint64_t s) const
{
    // With 4 bytes per sample, 1024 samples become 1280 * 4 = 5120 bytes, two pages, and the extra
    // page makes three. The result is never 0, so PagedCaptures can divide by it.
    return CeilDiv((s + 256) * bytesPerSample_, kPage) + 1;
}

uint64_t CaptureRangeCalculator::PagedCaptures(uint64_t s) const
{
    const uint64_t p = PagesPerCapture(s);
    const uint64_t c = probePages_ / p;
    // The records must fit into the pages the captures leave over; otherwise their pages are set
    // aside first and the rest is divided again. With 3 pages per capture, 256 pages hold 85
    // captures and one record page, but 255 pages leave none over, so (255 - 1) / 3 = 84 remain.
    if (RecordPages(c) > probePages_ - c * p)
        return Less(probePages_, RecordPages(c)) / p;
    return c;
}

// Inverse of PagedCaptures: it takes off the extra page and the 256 samples of slack, then rounds
// down to a multiple of 256. For 256 pages, 85 captures and 4 bytes per sample, each capture gets
// 3 pages, 2 of them count as 2048 samples, and 1792 are left. A result of 0 means that no samples
// fit.
uint64_t CaptureRangeCalculator::PagedSamples(uint64_t n) const
{
    if (n == 0 || bytesPerSample_ == 0)
        return 0;
    const uint32_t x = static_cast<uint32_t>(Less(probePages_, RecordPages(n)) / n);
    if (x == 0)
        return 0;
    const uint64_t y = (uint64_t(x) - 1) * kPage / bytesPerSample_;
    if (y < 256)
        return 0;
    return (y - 256) & ~uint64_t(255);
}

uint64_t CaptureRangeCalculator::CompactCaptures(uint64_t s, bool wideProduct) const
{
    const uint64_t b = wideProduct ? uint64_t(bytesPerSample_) * s
                                   : uint64_t(static_cast<uint32_t>(uint64_t(bytesPerSample_) * s));
    if (b == 0)
        return 0;
    const uint64_t bytes = uint64_t(probePages_) * kPage;
    const uint64_t c = bytes / b;
    const uint64_t u = CeilDiv(c * b, kPage);
    const uint64_t records = RecordPages(c);
    // The records did not fit behind the captures, so the count is computed again with their pages
    // set aside. With 256 pages and 4096 bytes per capture, 256 captures need 2 record pages,
    // which leaves 254 captures. The wide variant subtracts from the pages the captures took, the
    // other from the whole probe memory.
    if (records > Less(probePages_, u)) {
        const uint64_t k = wideProduct ? Less(u, records) : Less(probePages_, records);
        return k * kPage / b;
    }
    return c;
}

uint64_t CaptureRangeCalculator::CompactSamples(uint64_t n) const
{
    if (n == 0 || bytesPerSample_ == 0)
        return 0;
    return Less(probePages_, RecordPages(n)) * kPage / n / bytesPerSample_;
}

uint64_t CaptureRangeCalculator::Layout::Captures(uint64_t s) const
{
    return paged ? calc->PagedCaptures(s) : calc->CompactCaptures(s, wideProduct);
}

uint64_t CaptureRangeCalculator::Layout::Samples(uint64_t n) const
{
    return paged ? calc->PagedSamples(n) : calc->CompactSamples(n);
}

// The wish that was changed last has priority and the other one gives way. Take the paged layout
// with 256 pages, 4 bytes per sample, low 1024, and a request for 85 captures of 4096 samples. If
// the samples changed, they stay at 4096 and the captures drop to 42. If not, the 85 captures stay
// and the samples drop to 1792.
void CaptureRangeCalculator::Search(const DataAndTriggerReq& request, const Layout& layout, uint64_t low,
                                    DataAndTriggerReply& reply) const
{
    const uint64_t nReq = static_cast<uint64_t>(request.getNrOfCaptures());
    const uint64_t sReq = static_cast<uint64_t>(request.getSamplesPerCapture());
    uint64_t n = 0;
    uint64_t s = 0;
    uint64_t samplesUpper = 0;
    uint64_t capturesUpper = 0;
    if (request.getSamplesPerCaptureChanged()) {
        s = sReq & ~uint64_t(255);
        n = std::max<uint64_t>(nReq, 1);
        samplesUpper = layout.Samples(n);
        if (s < low) {
            s = low;
        } else if (s > samplesUpper) {
            n = layout.Captures(s);
            if (n == 0)
                n = 1;
            samplesUpper = layout.Samples(n);
            s = std::min(s, samplesUpper);
        }
        capturesUpper = layout.Captures(s);
    } else {
        n = nReq;
        s = std::max(sReq, low);
        capturesUpper = layout.Captures(s);
        if (n == 0) {
            n = 1;
            samplesUpper = layout.Samples(1);
        } else if (n > capturesUpper) {
            s = std::max(layout.Samples(n), low);
            samplesUpper = s;
            capturesUpper = layout.Captures(s);
            n = std::min(n, capturesUpper);
        } else {
            samplesUpper = layout.Samples(n);
        }
    }
    reply.setSamplesPerCaptureRange({low, samplesUpper});
    reply.setNrOfCapturesRange({1, capturesUpper});
    reply.setNrOfCaptures(n);
    reply.setSamplesPerCapture(s);
}

void CaptureRangeCalculator::Trigger(const DataAndTriggerReq& request, uint64_t upper,
                                     DataAndTriggerReply& reply)
{
    const uint64_t tp = static_cast<uint64_t>(request.getTriggerPosition());
    reply.setTriggerPositionRange({2, upper});
    reply.SetTriggerPosition(tp < 2 ? 2 : std::min(tp, upper));
}

VelResVStd<DataAndTriggerReply> CaptureRangeCalculator::ComputeIpType1(const DataAndTriggerReq& request)
{
    VelResVStd<DataAndTriggerReply> result;
    Set(request, 1024);
    if (Refused(request, false, result))
        return result;
    DataAndTriggerReply& reply = result.getValue();
    reply.setSamplesPerCaptureList({granule_});
    const Layout paged{this, true, false};
    if (request.getInit()) {
        reply.setNrOfCaptures(1);
        reply.setSamplesPerCapture(granule_);
        reply.setSamplesPerCaptureRange({granule_, PagedSamples(1)});
        reply.setNrOfCapturesRange({1, PagedCaptures(granule_)});
    } else {
        Search(request, paged, granule_, reply);
    }
    // The upper limit follows the samples just chosen: 1024 samples allow trigger positions 2 to
    // 1018.
    Trigger(request, reply.getSamplesPerCapture() - 6, reply);
    return result;
}

VelResVStd<DataAndTriggerReply> CaptureRangeCalculator::ComputeIpType0(const DataAndTriggerReq& request)
{
    VelResVStd<DataAndTriggerReply> result;
    Set(request, 32);
    if (Refused(request, true, result))
        return result;
    DataAndTriggerReply& reply = result.getValue();
    const std::vector<uint64_t> list = SampleCountList();
    reply.setSamplesPerCaptureList(list);
    const uint64_t nReq = static_cast<uint64_t>(request.getNrOfCaptures());
    const uint64_t sReq = static_cast<uint64_t>(request.getSamplesPerCapture());

    if (request.getInit()) {
        reply.setSamplesPerCaptureRange({1, list.back()});
        reply.setNrOfCapturesRange({1, CompactCaptures(ipMemory_, false)});
        reply.setNrOfCaptures(1);
        reply.setSamplesPerCapture(ipMemory_);
    } else if (request.getTransferType() == 1) {
        // Past a trigger position of 254 each capture needs pages of its own.
        const Layout layout{this, request.getTriggerPosition() > 254, true};
        Search(request, layout, ipMemory_, reply);
    } else {
        reply.setSamplesPerCaptureRange({list.front(), list.back()});
        uint64_t s = 0;
        uint64_t n = 0;
        uint64_t capturesUpper = 0;
        // When the captures were not changed, the samples are kept within the list's ends and the
        // captures are cut to what fits.
        if (!request.getNrOfCapturesChanged()) {
            s = std::min(std::max(sReq, list.front()), list.back());
            capturesUpper = CompactCaptures(s, false);
            n = nReq == 0 ? 1 : std::min(nReq, capturesUpper);
        } else {
            s = std::max(sReq, list.front());
            capturesUpper = CompactCaptures(s, false);
            n = nReq;
            if (n == 0) {
                n = 1;
            } else if (n > capturesUpper) {
                const uint64_t bytes = uint64_t(probePages_) * kPage;
                s = list.front();
                // Guards the unsigned subtraction below. If the records alone fill the memory, the
                // smallest list entry stays.
                if (kRecordBytes * n < bytes) {
                    // The samples that fit per capture decide the list entry.
                    const uint64_t q = (bytes - kRecordBytes * n) / n / bytesPerSample_;
                    // Finds the first entry above q, so the one before it is the largest that
                    // fits. With 256 pages, 1000 captures and 4 bytes per sample, q is 254 and the
                    // entry is 128.
                    const auto above = std::upper_bound(list.begin(), list.end(), q);
                    if (above == list.end())
                        s = list.back();
                    else if (above != list.begin())
                        s = *(above - 1);
                }
                capturesUpper = CompactCaptures(s, false);
                n = std::min(n, capturesUpper);
            }
        }
        reply.setNrOfCapturesRange({1, capturesUpper});
        reply.setNrOfCaptures(n);
        reply.setSamplesPerCapture(s);
    }
    Trigger(request, reply.getSamplesPerCapture() - 2, reply);
    return result;
}
