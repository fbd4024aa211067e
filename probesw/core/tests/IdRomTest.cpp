/*
 * Parses identification ROM images built from simulated scenarios and compares the records with
 * the scenario they came from. One test goes through Read and the registers; the others hand the
 * bytes to Parse by way of ParseExact. The rest deals with refusal: missing records, images that
 * are cut short or too long, and images without a unit. A refused image must leave the object
 * invalid.
 */
#include "probesw/core/IdRom.h"
#include "ProbeRig.h"
#include "platform/probe/SimRomImage.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Parses bytes from image offset 1 on, from a buffer of exactly their size,
// so that a read past the end is caught.
VelResVStd<int> ParseExact(IdRom& rom, const std::vector<uint8_t>& image, bool allowNoUnit = false)
{
    // The image must hold at least one byte, since size() - 1 would wrap on an empty vector.
    const std::size_t n = image.size() - 1;
    // An image of one byte leaves n at 0. One byte is still allocated, so that Parse gets a
    // pointer to real storage.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    std::copy(image.begin() + 1, image.end(), bytes.get());
    return rom.Parse(bytes.get(), n, allowNoUnit);
}

} // namespace

TEST(IdRom, RecordsOfTheTwoUnitScenario)
{
    ProbeRig rig(SimScenario::TwoUnits());
    IdRom rom(rig.regs);
    const VelResVStd<int> r = rom.Read(false);
    ASSERT_EQ(r.getValue(), 0);
    EXPECT_EQ(r.MsgCount(), 0u);
    EXPECT_TRUE(rom.IsValid());
    const SimScenario& s = rig.probe.scenario();
    EXPECT_EQ(rom.getVariant(), s.variant);
    EXPECT_EQ(rom.getInterpreters().size(), s.interpreters.size());
    EXPECT_EQ(rom.getSysClk1(), s.sysClk[1]);
    ASSERT_EQ(rom.FlashCount(), 1u);
    EXPECT_EQ(rom.GetFlashCfg(0).memoryType, s.flash[0].memoryType);
    ASSERT_EQ(rom.UnitCount(), 2u);
    // Looks mainly at the second entry of each list. The lists lie one after another in the image,
    // so a record read with the wrong length would shift these values.
    for (std::size_t u = 0; u < 2; ++u) {
        const UnitCfg& got = rom.GetUnitCfg(u);
        const SimUnit& want = s.units[u];
        EXPECT_EQ(got.unitIndex, u);
        EXPECT_EQ(got.memoryBase, want.memoryBase);
        EXPECT_EQ(got.maxLineRate, want.maxLineRate);
        EXPECT_EQ(got.linkHandlers, want.linkHandlers);
        ASSERT_EQ(got.quads.size(), want.quads.size());
        EXPECT_EQ(got.quads[1].quadIndex, 1);
        ASSERT_EQ(got.quads[1].refClks.size(), 2u);
        EXPECT_EQ(got.quads[1].refClks[1].selector, 1);
        EXPECT_EQ(got.quads[1].refClks[1].frequency, 1250000000u);
        ASSERT_EQ(got.cages.size(), 2u);
        EXPECT_EQ(got.cages[1].type, 2);
        EXPECT_EQ(got.cages[1].channels[1].lane, 1);
        EXPECT_EQ(got.cages[1].channels[1].channelCode, 5);
        ASSERT_EQ(got.groups.size(), 2u);
        EXPECT_EQ(got.groups[1].name, "SFPDD2");
        EXPECT_EQ(got.groups[1].channelCodes, (std::vector<uint8_t>{4, 5}));
    }
}

// A name of 32 characters fills its field and leaves no room for a terminator, so the parser has
// to stop at the field's end. The flag 7 right behind it shows that it did. The short name must
// come back without its padding.
TEST(IdRom, GroupNamesTakeTheirThirtyTwoBytes)
{
    SimScenario s = SimScenario::Default();
    const std::string full(32, 'N');
    s.units[0].groups = {{full, 7, {0, 1}}, {"AB", 0, {2}}};
    ProbeRig rig(s);
    IdRom rom(rig.regs);
    ASSERT_EQ(ParseExact(rom, SimRomImage::Build(s)).getValue(), 0);
    const auto& groups = rom.GetUnitCfg(0).groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, full);
    EXPECT_EQ(groups[0].flag, 7);
    EXPECT_EQ(groups[1].name, "AB");
    EXPECT_EQ(groups[1].channelCodes, std::vector<uint8_t>{2});
}

TEST(IdRom, ContentFaults)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*edit)(SimUnit&);
        const char* text;
    };
    const Case cases[] = {
        {"no quad", [](SimUnit& u) { u.quads.clear(); },
         "No Quad defined. At least one quad must be configured."},
        {"no cage", [](SimUnit& u) { u.cages.clear(); },
         "No cage defined. At least one connector cage must be configured."},
        {"no group", [](SimUnit& u) { u.groups.clear(); },
         "No group of channels defined. At least one group must be configured."},
    };
    for (const Case& c : cases) {
        SimScenario s = SimScenario::Default();
        c.edit(s.units[0]);
        ProbeRig rig(s);
        IdRom rom(rig.regs);
        const VelResVStd<int> r = ParseExact(rom, SimRomImage::Build(s));
        EXPECT_EQ(static_cast<uint32_t>(r.getValue()), 0xF00C0004u) << c.name;
        ASSERT_EQ(r.MsgCount(), 1u) << c.name;
        EXPECT_EQ(r.Msg(0).text, c.text);
        // The faulty unit is not kept, so a caller cannot pick up a half-filled record.
        EXPECT_EQ(rom.UnitCount(), 0u);
        EXPECT_FALSE(rom.IsValid());
    }
}

// Cuts the image at each length from one byte to one short of complete, so the cut falls inside
// every kind of record and also exactly between records.
TEST(IdRom, EveryCutImageEndsWithTheLengthCode)
{
    const std::vector<uint8_t> image = SimRomImage::Build(SimScenario::TwoUnits());
    ProbeRig rig;
    for (std::size_t n = 1; n < image.size(); ++n) {
        IdRom rom(rig.regs);
        const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
        const VelResVStd<int> r = ParseExact(rom, cut);
        EXPECT_EQ(static_cast<uint32_t>(r.getValue()), 0xF00C0005u) << "cut at " << n;
        EXPECT_EQ(r.LastMsg()->text, "Identification ROM length mismatch.");
        EXPECT_FALSE(rom.IsValid());
        // A cut in the second unit may leave the first one stored, so the count can be 1. IsValid,
        // not the count, tells whether the records can be used.
        EXPECT_LT(rom.UnitCount(), 2u);
    }
}

TEST(IdRom, NoUnitIsAcceptedOnlyWhenAllowed)
{
    SimScenario s = SimScenario::Default();
    s.units.clear();
    ProbeRig rig(s);
    IdRom allowed(rig.regs);
    EXPECT_EQ(ParseExact(allowed, SimRomImage::Build(s), true).MsgCount(), 0u);
    EXPECT_TRUE(allowed.IsValid());

    std::vector<uint8_t> longer = SimRomImage::Build(s);
    // One byte too many is refused like one too few: the records have to end exactly where the
    // image does.
    longer.push_back(0);
    IdRom checked(rig.regs);
    EXPECT_EQ(static_cast<uint32_t>(ParseExact(checked, longer, true).getValue()), 0xF00C0005u)
        << "the length check still applies";
}
