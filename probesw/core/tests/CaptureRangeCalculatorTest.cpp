/*
 * Checks the capture range calculation against fixed numbers, both for requests that can be
 * answered and for those that are refused. A Request describes the input, Build copies it into a
 * DataAndTriggerReq, and Compute hands that to the method for its IP type. The tables then compare
 * chosen fields of the reply, or the one critical message of a refusal. The last two tests look at
 * the edges: the list of sample counts for small and very large IP memories, and a probe memory of
 * 0.
 */
#include "probesw/core/CaptureRangeCalculator.h"
#include "probesw/core/ProbeStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A row sets only what differs from these defaults. A request with counts of 0 and no flag set
// still computes without a message, which the rows for trigger 0 and 1 rely on.
struct Request
{
    IpType ipType = IpType::ExtendedWidth;
    int32_t sampleWidth = 16;
    int32_t ipMemorySize = 4096;
    int32_t probeMemorySize = 1024;
    bool init = false;
    int32_t transferType = 0;
    bool nrOfCapturesChanged = false;
    bool samplesPerCaptureChanged = false;
    int64_t nrOfCaptures = 0;
    int64_t samplesPerCapture = 0;
    int64_t triggerPosition = 0;
};

// Copies field by field, so a field added to Request has no effect until it is also set here.
DataAndTriggerReq Build(const Request& r)
{
    DataAndTriggerReq q;
    q.setIpType(r.ipType);
    q.setSampleWidth(r.sampleWidth);
    q.setIpMemorySize(r.ipMemorySize);
    q.setProbeMemorySize(r.probeMemorySize);
    q.SetInit(r.init);
    q.setTransferType(r.transferType);
    q.setNrOfCapturesChanged(r.nrOfCapturesChanged);
    q.setSamplesPerCaptureChanged(r.samplesPerCaptureChanged);
    q.setNrOfCaptures(r.nrOfCaptures);
    q.setSamplesPerCapture(r.samplesPerCapture);
    q.setTriggerPosition(r.triggerPosition);
    return q;
}

// Each call gets its own calculator, so no row depends on what an earlier one left behind.
// IpType::Default goes to ComputeIpType0 and any other type to ComputeIpType1.
VelResVStd<DataAndTriggerReply> Compute(const Request& r)
{
    CaptureRangeCalculator calc;
    const DataAndTriggerReq q = Build(r);
    return r.ipType == IpType::Default ? calc.ComputeIpType0(q) : calc.ComputeIpType1(q);
}

// What a row checks; fields left empty are not looked at.
struct Expect
{
    std::optional<KComRange> captures;
    std::optional<uint64_t> nrOfCaptures;
    std::optional<KComRange> samples;
    std::optional<uint64_t> samplesPerCapture;
    std::optional<KComRange> trigger;
    std::optional<uint64_t> triggerPosition;
    std::optional<std::vector<uint64_t>> list;
};

} // namespace

TEST(CaptureRangeCalculator, TheWorkedExamples)
{
    // 32 doubled seven times is 4096, the IP memory size used in the type 0 rows.
    const std::vector<uint64_t> list4096 = {32, 64, 128, 256, 512, 1024, 2048, 4096};
    struct Case
    {
        const char* name;
        Request request;
        Expect expect;
    };
    // edit runs last, so a row can override any of the base values set here.
    auto type1 = [](auto&& edit) {
        Request r;
        r.ipType = IpType::ExtendedWidth;
        r.sampleWidth = 16;
        r.probeMemorySize = 1024;
        edit(r);
        return r;
    };
    // Differs from type1 in the IP type and in the sample width of 8; the memory sizes come out
    // the same.
    auto type0 = [](auto&& edit) {
        Request r;
        r.ipType = IpType::Default;
        r.sampleWidth = 8;
        r.ipMemorySize = 4096;
        r.probeMemorySize = 1024;
        edit(r);
        return r;
    };
    // The rows fill Expect by position: capture range, capture count, sample range, sample count,
    // trigger range, trigger position, list. Both {} and std::nullopt leave a field unchecked.
    const std::vector<Case> cases = {
        {"IP type 1, init",
         type1([](Request& r) { r.init = true; }),
         {KComRange(1, 130560), 1, KComRange(1024, 536866560), 1024, KComRange(2, 1018), 2,
          std::vector<uint64_t>{1024}}},
        {"IP type 1, too many captures",
         type1([](Request& r) {
             // 200000 is over the limit and comes back as 130560, the same maximum as in the init
             // row. The sample range then shrinks to the single value 1024.
             r.nrOfCaptures = 200000;
             r.samplesPerCapture = 1024;
         }),
         {std::nullopt, 130560, KComRange(1024, 1024), 1024, {}, {}, {}}},
        {"IP type 1, samples changed",
         type1([](Request& r) {
             r.samplesPerCaptureChanged = true;
             // 5000 is lowered to 4864, which is 19 * 256 and the largest multiple of 256 not
             // above it. The trigger maximum follows the lowered count: 4864 - 6 = 4858.
             r.samplesPerCapture = 5000;
             r.nrOfCaptures = 3;
         }),
         {KComRange(1, 65408), 3, std::nullopt, 4864, KComRange(2, 4858), {}, {}}},
        {"IP type 0, init",
         type0([](Request& r) { r.init = true; }),
         {KComRange(1, 130560), 1, KComRange(1, 4096), 4096, KComRange(2, 4094), {}, list4096}},
        {"IP type 0, transfer 0, no flag",
         type0([](Request& r) {
             // 1000 is not one of the listed sample counts, yet it is kept because it lies within
             // the range of 32 to 4096.
             r.samplesPerCapture = 1000;
             r.nrOfCaptures = 5;
         }),
         {KComRange(1, 528279), 5, KComRange(32, 4096), 1000, {}, {}, list4096}},
        {"IP type 0, transfer 0, captures changed",
         type0([](Request& r) {
             // The init row allows 130560 captures at 4096 samples, too few for 200000. With this
             // flag set the sample count gives way: at 2048 the maximum is 260096, so the 200000
             // captures stay.
             r.nrOfCapturesChanged = true;
             r.samplesPerCapture = 4096;
             r.nrOfCaptures = 200000;
         }),
         {KComRange(1, 260096), 200000, {}, 2048, {}, {}, {}}},
        {"IP type 0, transfer 1, compact",
         type0([](Request& r) {
             r.transferType = 1;
             // Twice the IP memory of 4096, which transfer type 1 accepts: its sample range starts
             // at 4096, where that of transfer type 0 ends.
             r.samplesPerCapture = 8192;
             r.nrOfCaptures = 2;
             r.triggerPosition = 100;
         }),
         {KComRange(1, 65408), 2, KComRange(4096, 268434432), 8192, KComRange(2, 8190), 100, {}}},
        {"IP type 0, transfer 1, paged",
         type0([](Request& r) {
             r.transferType = 1;
             r.samplesPerCapture = 8192;
             r.nrOfCaptures = 2;
             // The trigger is the only input that differs from the compact row, 300 in place of
             // 100, and the capture maximum drops from 65408 to 43633.
             r.triggerPosition = 300;
         }),
         {KComRange(1, 43633), 2, KComRange(4096, 268431104), {}, {}, 300, {}}},
        {"trigger 0 is raised to 2",
         type1([](Request& r) { r.triggerPosition = 0; }),
         {{}, {}, {}, {}, {}, 2, {}}},
        {"trigger 1 is raised to 2",
         type1([](Request& r) { r.triggerPosition = 1; }),
         {{}, {}, {}, {}, {}, 2, {}}},
        {"trigger beyond the end is lowered",
         type1([](Request& r) {
             r.samplesPerCapture = 2048;
             r.nrOfCaptures = 1;
             // For IP type 1 the last trigger position is the sample count less 6, here 2048 - 6 =
             // 2042.
             r.triggerPosition = 5000;
         }),
         {{}, {}, {}, 2048, KComRange(2, 2042), 2042, {}}},
    };
    for (const Case& c : cases) {
        const VelResVStd<DataAndTriggerReply> result = Compute(c.request);
        // Corrections are silent: a row whose counts or trigger were adjusted must still carry no
        // message.
        EXPECT_EQ(result.MsgCount(), 0u) << c.name;
        const DataAndTriggerReply& got = result.getValue();
        const Expect& e = c.expect;
        if (e.captures) {
            EXPECT_EQ(got.getNrOfCapturesRange(), *e.captures) << c.name;
        }
        if (e.nrOfCaptures) {
            EXPECT_EQ(got.getNrOfCaptures(), *e.nrOfCaptures) << c.name;
        }
        if (e.samples) {
            EXPECT_EQ(got.getSamplesPerCaptureRange(), *e.samples) << c.name;
        }
        if (e.samplesPerCapture) {
            EXPECT_EQ(got.getSamplesPerCapture(), *e.samplesPerCapture) << c.name;
        }
        if (e.trigger) {
            EXPECT_EQ(got.getTriggerPositionRange(), *e.trigger) << c.name;
        }
        if (e.triggerPosition) {
            EXPECT_EQ(got.getTriggerPosition(), *e.triggerPosition) << c.name;
        }
        if (e.list) {
            EXPECT_EQ(got.GetSamplesPerCaptureList(), *e.list) << c.name;
        }
    }
}

// A sample width that is not positive, or for IP type 0 an IP memory below 32, gives one critical
// message. The init rows show that asking for initial values does not bypass the check.
TEST(CaptureRangeCalculator, InputsNothingCanBeComputedFromAreRefused)
{
    struct Case
    {
        const char* name;
        Request request;
        std::string detail;
    };
    auto with = [](IpType ipType, int32_t width, int32_t ipMemory, bool init) {
        Request r;
        r.ipType = ipType;
        r.sampleWidth = width;
        r.ipMemorySize = ipMemory;
        r.init = init;
        // These counts are usable by themselves, so the refusal can only come from the row's width
        // or IP memory.
        r.nrOfCaptures = 5;
        r.samplesPerCapture = 1000;
        return r;
    };
    const std::string prefix = "Unable to compute capture range parameters due to ";
    const std::vector<Case> cases = {
        {"IP type 1, width 0", with(IpType::ExtendedWidth, 0, 4096, false),
         prefix + "invalid sample width (value=0)."},
        {"IP type 1, width 0, init", with(IpType::ExtendedWidth, 0, 4096, true),
         prefix + "invalid sample width (value=0)."},
        {"IP type 0, width 0", with(IpType::Default, 0, 4096, false),
         prefix + "invalid sample width (value=0)."},
        {"IP type 0, negative width", with(IpType::Default, -8, 4096, false),
         prefix + "invalid sample width (value=-8)."},
        {"IP type 0, IP memory 31", with(IpType::Default, 8, 31, false),
         prefix + "IP memory size below 32 samples (value=31)."},
        {"IP type 0, IP memory 0, init", with(IpType::Default, 8, 0, true),
         prefix + "IP memory size below 32 samples (value=0)."},
    };
    for (const Case& c : cases) {
        const VelResVStd<DataAndTriggerReply> result = Compute(c.request);
        ASSERT_EQ(result.MsgCount(), 1u) << c.name;
        // Both kinds of refusal share this code, so the text is what tells them apart.
        EXPECT_EQ(result.Msg(0).code, ProbeStatus::CaptureUnknownIpType) << c.name;
        EXPECT_EQ(result.Msg(0).severity, StatusSeverity::Critical) << c.name;
        EXPECT_EQ(result.Msg(0).text, c.detail) << c.name;
    }
    // IP type 1 does not use the IP memory: a small one is no error there.
    EXPECT_EQ(Compute(with(IpType::ExtendedWidth, 16, 0, false)).MsgCount(), 0u);
}

// The list holds 32 and its doublings up to the IP memory. 31 gives none, 63 gives only 32 because
// 64 is already over, and 0x7FFFFFFF gives 26 entries, from 2^5 to 2^30.
TEST(CaptureRangeCalculator, TheSampleCountListDoublesUpToTheIpMemory)
{
    struct Case
    {
        int32_t ipMemory;
        std::size_t size;
        uint64_t last;
    };
    for (const Case& c :
         std::vector<Case>{{31, 0, 0}, {32, 1, 32}, {63, 1, 32}, {64, 2, 64}, {0x7FFFFFFF, 26, 1u << 30}}) {
        Request r;
        r.ipType = IpType::Default;
        r.sampleWidth = 8;
        r.ipMemorySize = c.ipMemory;
        r.init = true;
        CaptureRangeCalculator calc;
        // The reply is dropped; the call is needed to give this calculator the IP memory size that
        // its list is built from. For 31 the request is refused and the list must be empty.
        calc.ComputeIpType0(Build(r));
        const std::vector<uint64_t> list = calc.SampleCountList();
        EXPECT_EQ(list.size(), c.size) << c.ipMemory;
        // back() on an empty vector is undefined, and the row for 31 expects an empty one.
        if (!list.empty()) {
            EXPECT_EQ(list.back(), c.last) << c.ipMemory;
        }
    }
}

// Too little memory is no error here. The reply carries no message, and its capture range of 1 to
// 0, with the maximum below the minimum, tells that not even one capture fits.
TEST(CaptureRangeCalculator, LessProbeMemoryThanTheRecordsNeedGivesNothingThatFits)
{
    Request r;
    r.ipType = IpType::ExtendedWidth;
    r.probeMemorySize = 0;
    r.nrOfCaptures = 1000;
    r.samplesPerCapture = 4096;
    const VelResVStd<DataAndTriggerReply> result = Compute(r);
    EXPECT_EQ(result.MsgCount(), 0u);
    EXPECT_EQ(result.getValue().getNrOfCapturesRange(), KComRange(1, 0));
}
