/*
 * Builds a Platform on a simulated probe and checks it from three sides: the objects it holds
 * afterwards, the register accesses the probe logged, and the status messages it sent. A scenario
 * fixes what the probe holds, knobs then set its faults, and Init reads the result. PostInit makes
 * the first pass over the deferred checks, and StepPostInit continues them while the test moves a
 * clock by hand, so waits of seconds cost no real time. Sent empties the message queue, so a check
 * on messages covers what arrived since the previous call.
 */
#include "probesw/core/Platform.h"
#include "ProbeRig.h"
#include "platform/probe/SimRomImage.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/links/XcvrChannel.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A platform over the simulated probe, wired as the main loop wires it, on a
// clock the test moves.
struct PlatformRig : ProbeRig
{
    // The ProbeRig base is complete before the members are built, so regs and drp already lead to
    // the simulated probe when platform takes them. Mailbox and clock are set here because they
    // must be in place before Init and the deferred checks.
    explicit PlatformRig(const SimScenario& s = SimScenario::Default()) : ProbeRig(s), platform(regs, drp)
    {
        platform.SetMailbox(&ip, 1);
        // The lambda holds this, so a rig must stay where it was built: a copied clock would go on
        // reading the first rig's nowMs.
        platform.SetClock([this] { return nowMs; });
    }
    // Delegating first means the knobs act on a wired probe but still before Init, which the test
    // calls itself. A fault set here is therefore in force from Init's first access on.
    PlatformRig(const SimScenario& s, const std::function<void(SimProbe&)>& knobs) : PlatformRig(s)
    {
        knobs(probe);
    }
    // Runs the deferred checks until they finish, in steps of stepMs.
    void RunPostInit(uint64_t stepMs = 100)
    {
        // The clock moves only after a step that reports work left, so nowMs ends at the time of
        // the finishing step and not one step later. The limit of 1000 steps, 100 seconds at the
        // default step, ends the loop if a check does not finish; PostInitPending then still tells
        // so.
        for (int i = 0; i < 1000 && platform.StepPostInit(); ++i)
            nowMs += stepMs;
    }

    // Declared before platform, which is given its address, so it is destroyed after it.
    IpMboxDrvSw ip;
    Platform platform;
    uint64_t nowMs = 0;
};

// A mailbox whose self-test reports a fault. The value it returns comes back as the first code
// sent when the deferred checks run.
struct FailingIpMbox : IpMboxDrvSw
{
    uint32_t SelfTest() override { return 0xF0080000; }
};

// Keeps the log's order, so comparing the result with a literal list checks the sequence and
// number of writes as well as their values.
std::vector<uint16_t> Values(const std::vector<SimProbe::Access>& accesses)
{
    std::vector<uint16_t> values;
    for (const auto& a : accesses)
        values.push_back(a.value);
    return values;
}

// Pairs by index with Values for the same accesses: entry i of both lists belongs to one access.
std::vector<uint16_t> Masks(const std::vector<SimProbe::Access>& accesses)
{
    std::vector<uint16_t> masks;
    for (const auto& a : accesses)
        masks.push_back(a.mask);
    return masks;
}

} // namespace

// The good case that the fault tests depart from: Init and PostInit both return 0, the queue stays
// empty, and every object the image describes can be reached from the unit.
TEST(Platform, DefaultScenarioBuildsTheRomModel)
{
    PlatformRig rig;
    ASSERT_EQ(rig.platform.Init(), 0);
    EXPECT_EQ(rig.platform.PostInit(), 0);
    EXPECT_FALSE(rig.platform.PostInitPending());
    EXPECT_TRUE(rig.Sent().empty());

    const SimUnit& want = rig.probe.scenario().units[0];
    ASSERT_EQ(rig.platform.Units().Count(), 1);
    Unit& unit = rig.platform.Units().At(0);
    EXPECT_TRUE(unit.IsFunctional());
    EXPECT_EQ(unit.getStatusText(), "Unit initialised.");
    EXPECT_EQ(unit.getMemorySize(), want.memorySize);
    EXPECT_EQ(unit.getMaxLineRate(), want.maxLineRate);
    ASSERT_EQ(unit.QuadCount(), 1u);
    EXPECT_EQ(unit.ChannelCount(), 4);
    EXPECT_EQ(rig.platform.Units().ChannelCount(), 4);
    for (uint8_t lane = 0; lane < 4; ++lane) {
        XcvrChannel& ch = unit.GetQuad(0).GetChannel(lane);
        EXPECT_EQ(ch.GetCode(), lane);
        EXPECT_EQ(ch.GetUnitIndex(), 0);
        EXPECT_TRUE(ch.IsCablePlugged());
    }
    ASSERT_EQ(unit.CageCount(), 1u);
    EXPECT_EQ(unit.GetCage(0).getType(), 3);
    EXPECT_EQ(unit.GetCage(0).getNumber(), 0);
    EXPECT_EQ(unit.GetCage(0).ChannelCount(), 4u);
    ASSERT_EQ(unit.GroupCount(), 1u);
    EXPECT_EQ(unit.GetGroup(0).name, "QSFP0");
    EXPECT_EQ(unit.GetGroup(0).channelCodes, (std::vector<uint8_t>{0, 1, 2, 3}));

    // The QSFP cage: control bit 1 pulsed per lane around the presence read
    // at the cage's own selector, the channel mask with the first lane's bit 0.
    EXPECT_EQ(Values(rig.probe.WritesTo(0x0110)), (std::vector<uint16_t>{0, 1, 2, 3, 0, 0, 1, 2, 3}));
    // The nine selector writes split into 0 to 3 for raising bit 1, a single 0 for the presence
    // read, and 0 to 3 again for dropping it. The first four control writes use mask 0xF and so
    // also clear bits 0, 2 and 3; the last four use mask 2 and leave the neighbouring bits alone.
    const auto controls = rig.probe.WritesTo(0x0112);
    EXPECT_EQ(Values(controls), (std::vector<uint16_t>{2, 2, 2, 2, 0, 0, 0, 0}));
    EXPECT_EQ(Masks(controls), (std::vector<uint16_t>{0xF, 0xF, 0xF, 0xF, 2, 2, 2, 2}));
    const auto mask = rig.probe.WritesTo(0x0113);
    ASSERT_EQ(mask.size(), 1u);
    // Under mask 0x000F just the low nibble counts: 0xE clears bit 0 and sets bits 1 to 3, and the
    // ones above it have no effect.
    EXPECT_EQ(mask[0].value, 0xFFFE);
    EXPECT_EQ(mask[0].mask, 0x000F);

    ASSERT_NE(rig.platform.getFeatures(), nullptr);
    EXPECT_TRUE(rig.platform.getFeatures()->IsValid());
    EXPECT_EQ(rig.platform.getFeatures()->getSerial(), "SIMPROBE00000001");
    EXPECT_EQ(rig.platform.FlashDeviceCount(), 1u);
    EXPECT_EQ(rig.platform.getFlashDevice0()->getSize(), 256u);
    EXPECT_EQ(rig.probe.InterpreterSignal(0), 1) << "ready";
    EXPECT_EQ(rig.probe.Peek(0x0007), 0) << "the unit's reset bit cleared";
    EXPECT_EQ(rig.probe.Peek(0x0385), 2) << "DDR4 calibration acknowledged";
    EXPECT_EQ(rig.probe.UnmappedAccesses(), 0u);
}

TEST(Platform, TwoUnitsWithTheirQuadsCagesAndGroups)
{
    PlatformRig rig(SimScenario::TwoUnits());
    ASSERT_EQ(rig.platform.Init(), 0);
    EXPECT_EQ(rig.platform.PostInit(), 0);
    EXPECT_TRUE(rig.Sent().empty());
    ASSERT_EQ(rig.platform.Units().Count(), 2);
    EXPECT_EQ(rig.platform.Units().ChannelCount(), 16);
    for (uint8_t u = 0; u < 2; ++u) {
        Unit& unit = rig.platform.Units().At(u);
        EXPECT_EQ(unit.getUnitIndex(), u);
        EXPECT_EQ(unit.QuadCount(), 2u);
        // A channel code is the quad position times four plus the lane: quad 1, lane 2 gives 1 * 4
        // + 2 = 6, and code 5 below is quad 1, lane 1. Both units expect the same codes, so a code
        // identifies a channel only together with its unit.
        EXPECT_EQ(unit.GetQuad(1).GetChannel(2).GetCode(), 6);
        ASSERT_EQ(unit.CageCount(), 2u);
        EXPECT_EQ(unit.GetCage(0).getType(), 1);
        EXPECT_EQ(unit.GetCage(1).getType(), 2);
        EXPECT_EQ(unit.GetCage(1).GetChannel(1).channel->GetCode(), 5);
        EXPECT_EQ(unit.GroupCount(), 2u);
        EXPECT_EQ(unit.GetGroup(1).name, "SFPDD2");
    }
    // SFP-DD cage 2 with lanes 0 and 1 clears its channel bits in 0x12.
    const auto sfpdd = rig.probe.WritesTo(0x0512);
    // Searching the writes instead of comparing the whole list leaves room for those of the other
    // cage to the same register. 0x0512 is unit 1's base 0x0500 plus 0x12, and mask 0x000C with
    // value 0xFFF3 clears bits 2 and 3.
    bool seen = false;
    for (const auto& a : sfpdd)
        seen = seen || (a.mask == 0x000C && a.value == 0xFFF3);
    EXPECT_TRUE(seen);

    // The register self-tests, in unit order, probe-unit area before memory area.
    std::vector<uint16_t> order;
    // 0xAAAA at offset 0 of an area is the self-test's first pattern, so one match stands for one
    // tested area. Address 0x0000 would match too; its absence from the expected list shows that
    // no such pattern goes to the platform area.
    for (const auto& a : rig.probe.Log())
        if (a.write && (a.address & 0xFF) == 0 && a.value == 0xAAAA)
            order.push_back(a.address);
    EXPECT_EQ(order, (std::vector<uint16_t>{0x0100, 0x0300, 0x0500, 0x0700}));
}

// An image that is refused must end Init with exactly one code and leave nothing half built, so
// the cases also look for units, flash devices and the clock monitor.
TEST(Platform, RomFaultsGiveTheirCodeOnce)
{
    struct Case
    {
        const char* name;
        SimScenario scenario;
        std::function<void(SimProbe&)> knobs;
        uint32_t code; // 0: no code sent
        uint8_t units;
    };
    // Turns a setter of one field into a knob. It starts from a fresh Faults, so a case carries
    // just the fault it names.
    auto faults = [](auto setter) {
        return [setter](SimProbe& p) {
            SimProbe::Faults f;
            setter(f);
            p.SetFaults(f);
        };
    };
    auto none = [](SimProbe&) {};
    SimScenario noCages = SimScenario::TwoUnits();
    noCages.units[0].cages.clear();
    // Cut the image inside the second unit: were it read, the length would not match.
    auto cutSecondUnit = [noCages](SimProbe& p) {
        std::vector<uint8_t> image = SimRomImage::Build(noCages);
        // The rig is built from the same noCages scenario, so the replaced image differs just by
        // the missing 20 bytes. Expecting 0xF00C0004 and not the length code 0xF00C0005 shows that
        // reading stops at the first unit.
        image.resize(image.size() - 20);
        p.SetRomImage(image);
    };
    auto extraByte = [](SimProbe& p) {
        std::vector<uint8_t> image = p.RomImage();
        // The content is unchanged, so the one surplus byte alone leads to the mismatch code.
        image.push_back(0);
        p.SetRomImage(image);
    };
    // The unit count says 5 where the image holds one unit.
    auto countTooLarge = [](SimProbe& p) {
        std::vector<uint8_t> image = p.RomImage();
        // The sum is 3 + 2 + 12 + 1 + 3 = 21. It holds for the default scenario's image; entries
        // added ahead of the unit count would move the byte, and this case would then damage
        // another field.
        const std::size_t unitCount = 3 + 2 * 1 + 12 + 1 + 3 * 1;
        image[unitCount] = 5;
        p.SetRomImage(image);
    };
    SimScenario variant2 = SimScenario::Default();
    variant2.variant = 2;
    SimScenario noUnit = SimScenario::Default();
    noUnit.units.clear();

    const Case cases[] = {
        {"length 0", SimScenario::Default(), faults([](auto& f) { f.romLength = 0; }), 0xF00C0002, 0},
        {"format 1", SimScenario::Default(), faults([](auto& f) { f.romFormat = 1; }), 0xF00C0003, 0},
        {"unit without cages", noCages, cutSecondUnit, 0xF00C0004, 0},
        {"no unit", noUnit, none, 0xF00C0004, 0},
        {"length mismatch", SimScenario::Default(), extraByte, 0xF00C0005, 0},
        {"length beyond the buffer", SimScenario::Default(), faults([](auto& f) { f.romLength = 2049; }),
         0xF00C0005, 0},
        {"counts beyond the image", SimScenario::Default(), countTooLarge, 0xF00C0005, 0},
        {"variant 2", variant2, none, 0, 1},
    };
    for (const Case& c : cases) {
        PlatformRig rig(c.scenario, c.knobs);
        const uint8_t messages = rig.platform.Init();
        const auto sent = rig.Sent();
        if (c.code == 0) {
            EXPECT_EQ(messages, 0) << c.name;
            EXPECT_TRUE(sent.empty()) << c.name;
        } else {
            // The return value is checked loosely but the codes exactly, so a repeated code or a
            // follow-up one fails the comparison.
            EXPECT_GE(messages, 1) << c.name;
            EXPECT_EQ(ProbeRig::Codes(sent), std::vector<uint32_t>{c.code}) << c.name;
            EXPECT_EQ(rig.platform.FlashDeviceCount(), 0u) << c.name;
            EXPECT_EQ(rig.platform.getClockMonitor(), nullptr) << c.name;
        }
        EXPECT_EQ(rig.platform.Units().Count(), c.units) << c.name;
        // Register 0x0005 is written once for variant 2 and not at all when the image is refused.
        EXPECT_EQ(rig.probe.WritesTo(0x0005).size(), c.scenario.variant == 2 ? 1u : 0u) << c.name;
    }

    // A probe without units is accepted when the FPGA allows it.
    PlatformRig allowed(noUnit);
    // Must come before Init, which makes the decision; the same scenario without it gives
    // 0xF00C0004 in the table above.
    allowed.platform.SetAllowNoUnit(true);
    EXPECT_EQ(allowed.platform.Init(), 0);
    EXPECT_TRUE(allowed.platform.getIdRom()->IsValid());
}

// The kind of clock decides the outcome. A unit's reference clock 150 ppm off sends no Generic
// code and shows in Init's return value and the status text, while a platform clock that is off or
// stopped also sends 0xF0070002. In both cases the unit stays in the list as not functional.
TEST(Platform, ClockFaults)
{
    struct Case
    {
        const char* name;
        std::function<void(SimProbe&)> knobs;
        std::vector<uint32_t> sent;
        const char* status;
    };
    const Case cases[] = {
        {"reference clock 150 ppm off",
         [](SimProbe& p) { p.SetClockPpm(SimProbe::kUnit, 0, 0, 150); },
         {},
         "Frequency error detected for transceiver reference clock."},
        {"system clock 1 off",
         [](SimProbe& p) { p.SetClockPpm(SimProbe::kPlatform, 0, 1, 500); },
         {0xF0070002},
         "System clock failure."},
        {"reference stopped",
         [](SimProbe& p) { p.StopClock(SimProbe::kPlatform, 0, 2); },
         {0xF0070002},
         "System clock failure."},
    };
    for (const Case& c : cases) {
        PlatformRig rig(SimScenario::Default(), c.knobs);
        EXPECT_GE(rig.platform.Init(), 1) << c.name;
        EXPECT_EQ(ProbeRig::Codes(rig.Sent()), c.sent) << c.name;
        Unit& unit = rig.platform.Units().At(0);
        EXPECT_FALSE(unit.IsFunctional()) << c.name;
        EXPECT_EQ(unit.getStatusText(), c.status) << c.name;
        EXPECT_EQ(unit.CageCount(), 1u) << "cages are still built: " << c.name;
    }

    // After a system clock failure no reference clock is measured.
    PlatformRig rig(SimScenario::Default(),
                    [](SimProbe& p) { p.SetClockPpm(SimProbe::kPlatform, 0, 0, -300); });
    rig.platform.Init();
    // 0x01D5 is offset 0xD5 in unit 0's area, and no write there means no measurement was started
    // for the unit's clocks. The deviation is negative here, so the system clock check must catch
    // a slow clock as well as a fast one.
    EXPECT_EQ(rig.probe.CountAccesses(0x01D5, true), 0u);
}

TEST(Platform, CageFaults)
{
    SimScenario s = SimScenario::Default();
    SimCage qsfp;
    qsfp.number = 0;
    qsfp.channels = {{0, 0}, {1, 1}};
    SimCage unknown;
    unknown.type = 4;
    unknown.number = 1;
    SimCage sfp;
    sfp.type = 1;
    sfp.number = 2;
    sfp.channels = {{0, 2}};
    // The unknown type 4 sits between two usable cages, so the test shows that building goes on
    // after the refusal and that positions close up: index 1 then holds cage number 2.
    s.units[0].cages = {qsfp, unknown, sfp};
    PlatformRig rig(s);
    EXPECT_GE(rig.platform.Init(), 1);
    EXPECT_EQ(ProbeRig::Codes(rig.Sent()), std::vector<uint32_t>{0xF0070003});
    Unit& unit = rig.platform.Units().At(0);
    ASSERT_EQ(unit.CageCount(), 2u);
    EXPECT_EQ(unit.GetCage(0).getNumber(), 0);
    EXPECT_EQ(unit.GetCage(1).getNumber(), 2);

    // A cage naming a channel the unit does not have is dropped.
    SimScenario t = SimScenario::Default();
    // 0x07 is 1 * 4 + 3, lane 3 of a second quad, while the unit has one quad. This single channel
    // costs the whole cage, although the other three can be found.
    t.units[0].cages[0].channels[3].channelCode = 0x07; // quad position 1: none
    PlatformRig bad(t);
    EXPECT_GE(bad.platform.Init(), 1);
    const auto sent = bad.Sent();
    // The order matters: the quad lookup reports the miss first, then the cage is refused.
    EXPECT_EQ(ProbeRig::Codes(sent), (std::vector<uint32_t>{0xF0020001, 0xF0070005}));
    EXPECT_EQ(sent[0].text, "<QUAD>:: Specified QUAD index not found in probe. (Quad=1)");
    EXPECT_EQ(bad.platform.Units().At(0).CageCount(), 0u);
}

// Without a flash device there is no feature object at all, so getFeatures gives null. That
// differs from a good device with a bad feature block, where the object exists but is not valid.
TEST(Platform, FlashIdentityMismatchDropsTheDeviceAndTheFeatures)
{
    for (bool secondGood : {false, true}) {
        SimScenario s = SimScenario::Default();
        if (secondGood)
            s.flash.push_back(SimFlashRecord{}); // a good record after the failing one is dropped too
        PlatformRig rig(s, [](SimProbe& p) {
            SimFlash::Faults f;
            f.overrideIdentity = true;
            // 0x21 is 33, against the 32 expected in the message text below. The override answers
            // for both records when there are two, which is why two mismatch codes are counted
            // then.
            f.identity = {0x21, 0xBA, 0x39};
            p.SetFlashFaults(f);
        });
        EXPECT_GE(rig.platform.Init(), 1);
        const auto sent = rig.Sent();
        EXPECT_EQ(ProbeRig::Count(sent, 0xF01C0001), secondGood ? 2u : 1u);
        EXPECT_EQ(sent[0].text, "<FLASH>:: Manufacturer ID mismatch. (Expected=32,Device=33)");
        // The mismatch must not be followed by one of the feature block's own codes, as there is
        // no device left to read the block from.
        for (uint32_t code : {0xF01E0000u, 0xF01E0001u, 0xF01E0002u})
            EXPECT_EQ(ProbeRig::Count(sent, code), 0u);
        EXPECT_EQ(rig.platform.FlashDeviceCount(), 0u);
        EXPECT_EQ(rig.platform.getFlashDevice0(), nullptr);
        EXPECT_EQ(rig.platform.getFeatures(), nullptr);
        EXPECT_EQ(rig.platform.Units().Count(), 1) << "the platform goes on";
        EXPECT_TRUE(rig.platform.Units().At(0).IsFunctional());
    }
}

TEST(Platform, FeatureBlockFaults)
{
    struct Case
    {
        const char* name;
        std::function<void(SimScenario&, SimProbe&)> knobs;
        uint32_t code;
        const char* detail;
    };
    auto status = [](uint16_t word) {
        return [word](SimScenario&, SimProbe& p) {
            SimFlash::Faults f;
            f.overrideFeatureStatus = true;
            f.featureStatus = word;
            p.SetFlashFaults(f);
        };
    };
    // 0x8036 lacks bit 14 (0x4000) but carries 0x36 = 54 in its low bits, the expected length;
    // 0xC035 has bit 14 and carries 0x35 = 53, one byte short. Each word thus breaks one condition
    // and meets the other.
    const Case cases[] = {
        {"bit 14 clear", status(0x8036), 0xF01E0000, ""},
        {"53 bytes", status(0xC035), 0xF01E0001, "received=53, expected=54"},
        {"version 2", [](SimScenario& s, SimProbe&) { s.featurePage[0] = 2; }, 0xF01E0002,
         "current=2, supported= 1 to 1"},
    };
    for (const Case& c : cases) {
        SimScenario s = SimScenario::Default();
        SimProbe dummy;
        // Every knob runs twice. This run on a dummy probe brings scenario changes into s before
        // the rig is built from it; the run inside the rig's constructor puts the flash faults on
        // the real probe. Knobs must therefore give the same result when repeated.
        c.knobs(s, dummy);
        PlatformRig rig(s, [&](SimProbe& p) { c.knobs(s, p); });
        // A bad feature block is reported but not counted: Init still returns 0, and the features
        // object stays, marked as not valid.
        EXPECT_EQ(rig.platform.Init(), 0) << c.name;
        const auto sent = rig.Sent();
        ASSERT_EQ(ProbeRig::Codes(sent), std::vector<uint32_t>{c.code}) << c.name;
        if (*c.detail) {
            EXPECT_NE(sent[0].text.find(std::string("(") + c.detail + ")"), std::string::npos)
                << sent[0].text;
        }
        ASSERT_NE(rig.platform.getFeatures(), nullptr);
        EXPECT_FALSE(rig.platform.getFeatures()->IsValid()) << c.name;
    }
}

TEST(Platform, FailedPostInitCheckSignalsTheInterpretersFault)
{
    SimScenario s = SimScenario::Default();
    s.interpreters = {{0, 0}, {1, 0}};
    PlatformRig rig(s);
    FailingIpMbox ip;
    // Replaces the rig's own mailbox and must do so before the deferred checks, which run its
    // self-test.
    rig.platform.SetMailbox(&ip, 1);
    ASSERT_EQ(rig.platform.Init(), 0);
    // The 1 counts the failed check, not the messages: the check's own code 0xF0080000 comes
    // first, then 0xF0070000 for the checks as a whole.
    EXPECT_EQ(rig.platform.PostInit(), 1);
    EXPECT_EQ(ProbeRig::Codes(rig.Sent()), (std::vector<uint32_t>{0xF0080000, 0xF0070000}));
    // Signal 2 stands for a fault where 1 means ready, and one failed check sets it for both
    // interpreters.
    EXPECT_EQ(rig.probe.InterpreterSignal(0), 2);
    EXPECT_EQ(rig.probe.InterpreterSignal(1), 2);
}

// The check works in tries with waits between them, and a try can look at the calibration twice.
// Finding it done at the first look is acknowledged by writing 2, at the second look it is not. On
// unit 0 an unfinished try leads to a reset pulse, 1 then 0; on unit 1 it just waits.
TEST(Platform, Ddr4CalibrationRunsAsADeferredCheck)
{
    struct Case
    {
        const char* name;
        uint8_t unit; // of TwoUnits: unit 0 has memory base 0 (reset pulses), unit 1 does not
        SimDdr4Mode mode;
        uint32_t reads;
        bool pendingAfterPostInit;
        uint64_t finishedAtMs;          // on the test's clock
        std::vector<uint16_t> writes85; // to the unit's 0x85
        bool fails;
    };
    // With kAfterReads and 2, the try at 0 ms uses up both reads, so the try at 1000 ms finds
    // calibration done at its first look and writes 2. If it stays undone, unit 1 is given up at
    // 4000 ms and unit 0 at 9000 ms, after five pulses.
    const Case cases[] = {
        {"done at the first look", 0, SimDdr4Mode::kAtFirstLook, 0, false, 0, {2}, false},
        {"done at the second look, no pulse", 1, SimDdr4Mode::kAfterReads, 1, false, 0, {}, false},
        {"done at the next try's first look", 1, SimDdr4Mode::kAfterReads, 2, true, 1000, {2}, false},
        {"done after a reset pulse", 0, SimDdr4Mode::kAfterReset, 0, true, 1000, {1, 0}, false},
        {"never, memory base 0", 0, SimDdr4Mode::kNever, 0, true, 9000, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, true},
        {"never, no pulses", 1, SimDdr4Mode::kNever, 0, true, 4000, {}, true},
    };
    for (const Case& c : cases) {
        PlatformRig rig(SimScenario::TwoUnits());
        ASSERT_EQ(rig.platform.Init(), 0);
        // The mode is set after Init because calibration is looked at by the deferred checks.
        // Clearing log and queue afterwards keeps Init's own writes and messages out of the lists
        // compared below.
        rig.probe.SetDdr4(c.unit, c.mode, c.reads);
        rig.probe.ClearLog();
        rig.Sent();

        // PostInit returns at once: the start-up budget is not spent on waits.
        rig.platform.PostInit();
        EXPECT_EQ(rig.platform.PostInitPending(), c.pendingAfterPostInit) << c.name;
        EXPECT_EQ(rig.nowMs, 0u);
        if (c.pendingAfterPostInit) {
            EXPECT_EQ(rig.probe.InterpreterSignal(0), 0) << "told only when every check is over: " << c.name;
        }
        // Also right when nothing is pending: the first step then returns false and the clock
        // stays at 0. The expected times are multiples of the 100 ms step, so they can be compared
        // for equality.
        rig.RunPostInit(100);
        EXPECT_FALSE(rig.platform.PostInitPending()) << c.name;
        EXPECT_EQ(rig.nowMs, c.finishedAtMs) << c.name;

        // Units lie 1024 addresses apart and 0x85 is in the memory area at 0x300, so unit 1 gives
        // 0x400 + 0x385 = 0x785.
        const uint16_t reg85 = static_cast<uint16_t>(c.unit * 1024 + 0x385);
        EXPECT_EQ(Values(rig.probe.WritesTo(reg85)), c.writes85) << c.name;
        Unit& unit = rig.platform.Units().At(c.unit);
        const auto sent = rig.Sent();
        if (c.fails) {
            // The unit's own code precedes the closing 0xF0070000, and together they count as one
            // failure in PostInitFailures.
            ASSERT_EQ(ProbeRig::Codes(sent), (std::vector<uint32_t>{0xF0100009, 0xF0070000})) << c.name;
            EXPECT_EQ(sent[0].text,
                      "<MEMCTL>:: Critical hardware failure. DDR4 memory calibration failed. (unit=" +
                          std::to_string(c.unit) + ")");
            EXPECT_FALSE(unit.IsFunctional());
            EXPECT_EQ(unit.getStatusText(), "DDR4 memory calibration failure.");
            EXPECT_EQ(rig.platform.PostInitFailures(), 1);
            EXPECT_EQ(rig.probe.InterpreterSignal(0), 2);
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
            EXPECT_TRUE(unit.IsFunctional());
            EXPECT_EQ(rig.probe.InterpreterSignal(0), 1) << c.name;
        }
    }
}
