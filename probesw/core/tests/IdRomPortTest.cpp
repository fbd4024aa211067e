/*
 * Reads the identification ROM of a simulated probe through its port registers and compares the
 * bytes with the image the simulation was built from. The port delivers a length first and then
 * 16-bit words, and the tests count these reads to show that a bad length stops the transfer
 * before any data is fetched.
 */
#include "probesw/core/IdRomPort.h"
#include "platform/probe/SimProbe.h"
#include "platform/probe/SimRomImage.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <gtest/gtest.h>

namespace {

// Starts in the unit area on purpose: a base of 0 after ReadImage then proves that it selected the
// platform area itself. The probe is declared before regs, whose callbacks point to it, and so
// outlives it.
struct Rig
{
    Rig()
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
        regs.SelectArea(RegBlock::kUnitArea, 0);
    }
    SimProbe probe;
    RegBlock regs;
};

} // namespace

TEST(IdRomPort, ReadsTheScenarioImageWordByWord)
{
    Rig rig;
    std::vector<uint8_t> image;
    const VelResVStd<int> r = IdRomPort::ReadImage(rig.regs, image);
    EXPECT_EQ(r.getValue(), 0);
    EXPECT_EQ(r.MsgCount(), 0u);
    EXPECT_EQ(image, SimRomImage::Build(SimScenario::Default()));
    EXPECT_EQ(rig.regs.getBase(), 0u) << "the ROM port is in the platform area";
    // One read for the length, then one for each word, with an odd last byte taking a whole word.
    EXPECT_EQ(rig.probe.CountAccesses(0x000F, false), 1 + (image.size() + 1) / 2);
    ASSERT_EQ(rig.probe.WritesTo(0x000E).size(), 1u);
}

TEST(IdRomPort, HardwareLengthIsCheckedBeforeReading)
{
    struct Case
    {
        const char* name;
        SimProbe::Faults faults;
        uint32_t code;
        std::size_t dataReads; // reads of 0x0F after the length
    };
    auto make = [](auto setter) {
        SimProbe::Faults f;
        setter(f);
        return f;
    };
    const Case cases[] = {
        {"null length", make([](auto& f) { f.romLength = 0; }), ProbeStatus::HwIdRomNoData, 0},
        {"longer than the buffer", make([](auto& f) { f.romLength = 2049; }),
         ProbeStatus::HwIdRomLengthMismatch, 0},
        {"maximum length", make([](auto& f) { f.romLength = 0xFFFF; }), ProbeStatus::HwIdRomLengthMismatch,
         0},
        {"format byte", make([](auto& f) { f.romFormat = 1; }), ProbeStatus::HwIdRomFormatUnknown, 0},
        {"register path", make([](auto& f) { f.readsFail = true; }), ProbeStatus::PlatformMmrAccessFailed, 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.probe.SetFaults(c.faults);
        // Filled beforehand, so that an empty image after a failure shows that the old contents
        // were cleared.
        std::vector<uint8_t> image(7, 0xEE);
        const VelResVStd<int> r = IdRomPort::ReadImage(rig.regs, image);
        EXPECT_EQ(static_cast<uint32_t>(r.getValue()), c.code) << c.name;
        ASSERT_EQ(r.MsgCount(), 1u) << c.name;
        EXPECT_EQ(r.LastMsg()->code, c.code);
        EXPECT_TRUE(r.HasCritical());
        if (c.code == ProbeStatus::HwIdRomFormatUnknown)
            continue; // the whole image was read, then refused
        EXPECT_TRUE(image.empty()) << c.name;
        EXPECT_EQ(rig.probe.CountAccesses(0x000F, false), 1 + c.dataReads) << c.name;
    }
}

// Three bytes take one length read and two data reads, and the upper byte of the second word is
// dropped.
TEST(IdRomPort, OddLengthDropsTheExtraHighByteAndTruncationReadsZeros)
{
    Rig rig;
    rig.probe.SetRomImage({0x00, 0x01, 0x02});
    std::vector<uint8_t> image;
    EXPECT_EQ(IdRomPort::ReadImage(rig.regs, image).getValue(), 0);
    EXPECT_EQ(image, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(rig.probe.CountAccesses(0x000F, false), 3u);

    SimProbe::Faults f;
    // Past the first two bytes the simulated ROM delivers zeros. The port does not notice this and
    // returns success with a 0 as the third byte.
    f.romTruncate = 2;
    rig.probe.SetFaults(f);
    EXPECT_EQ(IdRomPort::ReadImage(rig.regs, image).getValue(), 0);
    EXPECT_EQ(image, (std::vector<uint8_t>{0, 1, 0}));
}
