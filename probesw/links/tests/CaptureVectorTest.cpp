/*
 * Checks how a capture configuration is packed into the bit vectors the capture IP reads: first
 * the bit stream underneath, then the control and trigger vectors. The usual path is to fill a
 * CaptureUnitConfig, build the bytes, compare them with a literal and decode them with the
 * simulated IP. The decoder gets its build parameters separately through ParamsOf, because field
 * positions depend on probe count, trigger units and optional features. The decoder reports a
 * mismatch by adding to the notes, so a good round trip must leave them empty.
 */
#include "platform/probe/SimCaptureVectors.h"
#include "probesw/links/BitStream.h"
#include "probesw/links/ControlVector.h"
#include "probesw/links/TriggerVector.h"
#include "probesw/links/tests/CaptureConfigs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using capturecfg::Equation;
using Bytes = std::vector<uint8_t>;

namespace {

// Starts with one capture unit, as many triggers as probes and data group 0, so a test adds only
// the features it is about.
CaptureUnitConfig Bare(int32_t p, int32_t t, int32_t groups = 1)
{
    CaptureUnitConfig c;
    c.setNrTriggers(p);
    c.setNrProbes(p);
    c.setNrOfTriggerUnits(t);
    c.setNrOfCaptureUnits(1);
    c.getDataGroupSettings().setNrOfDataGroups(groups);
    c.getDataGroupSettings().setIndex(0);
    return c;
}

// Takes a snapshot, so call it after the last setter: a later change to the configuration would
// leave the decoder counting fields at the old widths.
SimCaptureParams ParamsOf(const CaptureUnitConfig& c)
{
    SimCaptureParams p;
    p.ipType = static_cast<uint8_t>(c.getIpType());
    p.nrProbes = static_cast<uint32_t>(c.getNrProbes());
    p.nrTriggers = static_cast<uint32_t>(c.getNrTriggers());
    p.triggerUnits = static_cast<uint32_t>(c.getNrOfTriggerUnits());
    p.dataGroups = static_cast<uint32_t>(c.getDataGroupSettings().getNrOfDataGroups());
    p.counterWidth = static_cast<uint32_t>(c.getCounterWidth());
    p.storageQualification = c.GetStorageQualification();
    p.triggerUnitType = static_cast<uint32_t>(c.getTriggerUnitType());
    p.captureUnits = static_cast<uint32_t>(c.getNrOfCaptureUnits());
    return p;
}

} // namespace

TEST(BitStreamTest, FieldsFollowEachOtherLeastSignificantBitFirst)
{
    // 0x5 fills bits 0 to 2, the nine ones fill bits 3 to 11 and the raw bit is bit 12. That makes
    // 0xFD and 0x1F, and the third byte stays zero.
    BitStream s(3);
    s.AppendValue(0x5, 3);
    s.AppendValue(0x1FF, 9);
    const uint8_t raw[] = {0x01};
    s.Append(raw, 1);
    EXPECT_EQ(s.BitCount(), 13u);
    EXPECT_EQ(s.Bytes(), (Bytes{0xFD, 0x1F, 0x00}));
    BitStream tiny(1); // bits beyond the buffer are dropped, never written
    tiny.AppendValue(0xFFFF, 16);
    EXPECT_EQ(tiny.Bytes(), Bytes{0xFF});
    // Zero still takes one bit, and 4 is binary 100 and takes three. All ones covers the top of
    // the range, where a shift by the full 64 bits would be undefined.
    EXPECT_EQ(BitWidth(0), 1u);
    EXPECT_EQ(BitWidth(4), 3u);
    EXPECT_EQ(BitWidth(~uint64_t(0)), 64u);
}

TEST(ControlVectorTest, SixteenProbesOnTheDefaultIpIs106BitsIn14Bytes)
{
    CaptureUnitConfig c = capturecfg::Default(1, 1);
    c.GetCaptureControlSettings().setSamplesPerCapture(1024);
    c.GetCaptureControlSettings().setTriggerPosition(512);
    c.GetCaptureControlSettings().setNrOfCaptures(4);
    ControlVectorBuilder builder(c);
    // The three fields take 31 + 39 + 34 = 104 bits and two flags make it 106, which rounds up to
    // 14 bytes.
    EXPECT_EQ(builder.GetWidths().samples, 31u);
    EXPECT_EQ(builder.GetWidths().triggerPosition, 39u);
    EXPECT_EQ(builder.GetWidths().captures, 34u);
    EXPECT_EQ(builder.GetWidths().totalBits, 106u);
    const Bytes v = builder.Build();
    // The samples field 1022 is 0x3FE in the first two bytes. The trigger position 510 starts at
    // bit 31, so its eight ones land in bits 32 to 39, which is byte 4. The captures field 3
    // starts at bit 70 and gives 0xC0 in byte 8.
    EXPECT_EQ(v, (Bytes{0xFE, 0x03, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // The capture IP reads it back field for field.
    std::vector<std::string> notes;
    const SimControlConfig d = DecodeControlVector(ParamsOf(c), v, notes);
    EXPECT_TRUE(d.valid);
    // The text after << is evaluated only when the check fails, which means notes has an entry, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(notes.empty()) << notes.front();
    // Samples and trigger position are stored minus 2 and captures minus 1. The decoder also gives
    // the real counts, 1024, 512 and 4, by undoing this.
    EXPECT_EQ(d.samplesField, 1022u);
    EXPECT_EQ(d.triggerPositionField, 510u);
    EXPECT_EQ(d.capturesField, 3u);
    EXPECT_FALSE(d.transferMode2);
    EXPECT_FALSE(d.perCaptureTrigger);
    EXPECT_EQ(d.samplesPerCapture, 1024u);
    EXPECT_EQ(d.triggerPosition, 512u);
    EXPECT_EQ(d.nrOfCaptures, 4u);
}

TEST(ControlVectorTest, ModeTwoAndWrappingAndTheHostOnlyFlags)
{
    CaptureUnitConfig c = capturecfg::Default(1, 1);
    CaptureControlSettings& cc = c.GetCaptureControlSettings();
    cc.setTransferMode(2);
    // In mode 2 the sample count is stored in units of 256, so 0x300 becomes 3 - 1 = 2. The
    // trigger position keeps its usual form, 300 - 2 = 298.
    cc.setSamplesPerCapture(0x300);
    cc.setTriggerPosition(300);
    cc.setNrOfCaptures(0); // wraps: all ones
    const Bytes v = ControlVectorBuilder(c).Build();
    std::vector<std::string> notes;
    const SimControlConfig d = DecodeControlVector(ParamsOf(c), v, notes);
    EXPECT_EQ(d.samplesField, 2u); // (0x300 >> 8) - 1
    EXPECT_EQ(d.triggerPositionField, 298u);
    EXPECT_EQ(d.capturesField, (uint64_t(1) << 34) - 1);
    EXPECT_TRUE(d.transferMode2);
    EXPECT_TRUE(d.perCaptureTrigger);

    c.setNrProbes(17); // two words a sample: every width shrinks by one bit
    c.SetTimeStamping(true);
    c.setLostTriggers(true);
    // Time stamping and lost triggers together add two flag bits to the usual two, so the total is
    // 30 + 38 + 33 + 4 = 105.
    const auto w = ControlVectorBuilder::ComputeWidths(c);
    EXPECT_EQ(w.samples, 30u);
    EXPECT_EQ(w.captures, 33u);
    EXPECT_EQ(w.totalBits, 30u + 38u + 33u + 4u);
    // The widths depend on the IP type as well as on the probes: the same 17 probes now leave 28
    // bits for captures instead of 33.
    c.setIpType(IpType::ExtendedWidth);
    EXPECT_EQ(ControlVectorBuilder::ComputeWidths(c).captures, 28u);
}

TEST(TriggerVectorTest, NoEquationsFillEveryProbeBitAndKeepTheLayout)
{
    // Two trigger units, no storage qualification: the values field holds
    // unit 0's codes and zeros where unit 1's would be, so the OR mask,
    // operations, inversion and combination fields sit where the layout
    // counts them.
    const CaptureUnitConfig c = Bare(4, 2);
    TriggerVectorBuilder builder(c);
    // Three bits for each of 4 probes in 2 units make 24. The fields behind them take the other 32
    // bits.
    EXPECT_EQ(builder.Layout().widths[TriggerLayout::kValues], 24u);
    EXPECT_EQ(builder.Layout().totalBits, 56u);
    const Bytes v = builder.Build();
    // Four codes of 7 make the twelve ones of 0xFF 0x0F. The 0x50 is combination code 1 for both
    // units, two bits each from bit 52 on.
    EXPECT_EQ(v, (Bytes{0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x50}));

    std::vector<std::string> notes;
    const SimTriggerConfig d = DecodeTriggerVector(ParamsOf(c), v, notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    // Must stop the test on a wrong count, because the lines below index the units.
    ASSERT_EQ(d.units.size(), 2u);
    EXPECT_EQ(d.units[0].values, (Bytes{7, 7, 7, 7}));
    EXPECT_EQ(d.units[0].combination, 1);
    EXPECT_EQ(d.units[1].combination, 1);
}

TEST(TriggerVectorTest, TwoAdjacentEquationsLeaveNoFiller)
{
    CaptureUnitConfig c = Bare(8, 1);
    TriggerEquation& eq = c.getDataGroupSettings().getTriggerSettings().getTriggerEquation();
    // The last character belongs to the equation's lowest probe: "R1" at probe 4 gives code 1 for
    // probe 4 and code 2 for probe 5, and "1010" gives 0, 1, 0, 1 for probes 0 to 3. The higher
    // equation is added first to show that the order does not matter. Probes 6 and 7 have no
    // equation and keep code 7.
    eq.getAndEquation().AddSignalEquation(Equation(4, 2, "R1"));
    eq.getAndEquation().AddSignalEquation(Equation(0, 1, "1010"));
    eq.getOutputEquation().setInvertAndInput(true);
    TriggerVectorBuilder builder(c);
    EXPECT_EQ(builder.Layout().totalBits, 52u);
    const Bytes v = builder.Build();
    // The codes end with the third byte. Operation 2 is stored as 1 in two bits per probe, so
    // probes 4 and 5 give 0x05, while operation 1 is stored as 0. The final 0x06 is inversion 2 in
    // the low two bits and combination 1 in the next two.
    EXPECT_EQ(v, (Bytes{0x08, 0x12, 0xFD, 0x00, 0x00, 0x05, 0x06}));

    std::vector<std::string> notes;
    const SimTriggerConfig d = DecodeTriggerVector(ParamsOf(c), v, notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    EXPECT_EQ(d.units[0].values, (Bytes{0, 1, 0, 1, 1, 2, 7, 7}));
    EXPECT_EQ(d.units[0].operations, (Bytes{0, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(d.units[0].inversion, 2);
}

TEST(TriggerVectorTest, DataGroupFieldGrowsWithTheGroups)
{
    CaptureUnitConfig c = Bare(1, 1, 1);
    // A single group needs no index, so the field vanishes. With five groups the highest index is
    // 4, which takes three bits.
    EXPECT_EQ(TriggerLayout(c).widths[TriggerLayout::kDataGroup], 0u);
    c.getDataGroupSettings().setNrOfDataGroups(5);
    EXPECT_EQ(TriggerLayout(c).widths[TriggerLayout::kDataGroup], 3u);
    c.getDataGroupSettings().setNrOfDataGroups(2);
    c.getDataGroupSettings().setIndex(1);
    TriggerVectorBuilder builder(c);
    EXPECT_EQ(builder.Layout().totalBits, 11u);
    const Bytes v = builder.Build();
    // The group index 1 and the probe's code 7 together fill the low four bits, 0x0F. Combination
    // code 1 starts at bit 9 and gives 0x02.
    EXPECT_EQ(v, (Bytes{0x0F, 0x02}));
    std::vector<std::string> notes;
    EXPECT_EQ(DecodeTriggerVector(ParamsOf(c), v, notes).dataGroup, 1u);
    EXPECT_TRUE(notes.empty());
}

TEST(TriggerVectorTest, TriggerUnitTypeOneAddsCompareFields)
{
    CaptureUnitConfig c = Bare(2, 1);
    c.setTriggerUnitType(1);
    TriggerEquation& eq = c.getDataGroupSettings().getTriggerSettings().getTriggerEquation();
    // The two strings are read in pairs: probe 0 has '0' and '1' and gets code 4, probe 1 has '1'
    // and '0' and gets code 2. Packed, 4 + (2 << 3) is the first byte, 0x14.
    eq.getAndEquation().AddSignalEquation(Equation(0, 7, "10", "01"));
    TriggerVectorBuilder builder(c);
    EXPECT_EQ(builder.Layout().widths[TriggerLayout::kNoCompare], 1u);
    EXPECT_EQ(builder.Layout().widths[TriggerLayout::kCompareOp], 3u);
    EXPECT_EQ(builder.Layout().totalBits, 20u);
    const Bytes v = builder.Build();
    EXPECT_EQ(v, (Bytes{0x14, 0x8A, 0x07}));
    std::vector<std::string> notes;
    const SimTriggerConfig d = DecodeTriggerVector(ParamsOf(c), v, notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    EXPECT_EQ(d.units[0].values, (Bytes{4, 2}));
    EXPECT_EQ(d.units[0].noCompare, 0);
    EXPECT_EQ(d.units[0].compareOp, 7);
}

TEST(TriggerVectorTest, OtherUnitsCountersAndQualification)
{
    CaptureUnitConfig c = Bare(1, 2);
    c.setNrOfCaptureUnits(3);
    c.setCounterWidth(4);
    c.SetStorageQualification(true);
    c.GetCaptureControlSettings().SetTriggerCounterEnable(true);
    c.GetCaptureControlSettings().setTriggerCounterValue(5);
    TriggerEquation& trig = c.getDataGroupSettings().getTriggerSettings().getTriggerEquation();
    trig.getOrEquation().getOtherCaptureUnits().setEnable(true);
    trig.getOrEquation().getOtherCaptureUnits().setUse(0x6);
    trig.getAndEquation().getOtherCaptureUnits().setInvert(0x2);
    trig.getOutputEquation().setMaskWithQualification(true);
    // The qualification equation takes over the last trigger unit, so its "0" shows up as code 0
    // in unit 1 while unit 0 keeps the trigger equation.
    c.getDataGroupSettings()
        .getTriggerSettings()
        .GetQualificationEquation()
        .getAndEquation()
        .AddSignalEquation(Equation(0, 1, "0"));
    const Bytes v = TriggerVectorBuilder(c).Build();
    SimCaptureParams p = ParamsOf(c);
    std::vector<std::string> notes;
    const SimTriggerConfig d = DecodeTriggerVector(p, v, notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    // The counter is stored minus 1, so 5 becomes 4, and only in unit 0.
    EXPECT_EQ(d.units[0].counter, 4u);
    EXPECT_EQ(d.units[1].counter, 0u);
    EXPECT_EQ(d.units[0].otherUsed, 6u);
    EXPECT_EQ(d.units[0].otherInOr, 6u);
    EXPECT_EQ(d.units[0].otherInverted, 2u);
    EXPECT_EQ(d.units[0].combination, 0); // only the OR part is used
    EXPECT_EQ(d.units[1].values, Bytes{0});
    EXPECT_EQ(d.qualificationMask, 1);

    // Decoded with the wrong build parameters, the model says so.
    p.storageQualification = false;
    notes.clear();
    DecodeTriggerVector(p, v, notes);
    EXPECT_FALSE(notes.empty());
}

TEST(TriggerVectorTest, ExtendedWidthVectorIsTwoBytes)
{
    CaptureUnitConfig c = Bare(300, 2);
    c.setIpType(IpType::ExtendedWidth);
    c.GetCaptureControlSettings().SetTriggerDelay(0x1AB);
    // The delay has one byte, so 0x1AB keeps just its low eight bits, 0xAB. The 300 probes do not
    // lengthen this vector.
    const Bytes v = ExtTriggerVectorBuilder(c).Build();
    EXPECT_EQ(v, (Bytes{0xAB, 0x0A}));
    std::vector<std::string> notes;
    SimCaptureParams p;
    p.ipType = 1;
    EXPECT_EQ(DecodeTriggerVector(p, v, notes).delay, 0xAB);
    EXPECT_TRUE(notes.empty());
}

TEST(TriggerVectorTest, EquationsBeyondTheProbeBitsAreDropped)
{
    CaptureUnitConfig c = Bare(4, 1);
    TriggerEquation& eq = c.getDataGroupSettings().getTriggerSettings().getTriggerEquation();
    // Six characters from probe 2 on would reach probe 7, but with four probes only 2 and 3 get
    // code 1. The equation at probe 100 falls outside entirely. Neither may spill into the fields
    // behind the codes.
    eq.getAndEquation().AddSignalEquation(Equation(2, 1, "111111"));
    eq.getAndEquation().AddSignalEquation(Equation(100, 1, "1"));
    const Bytes v = TriggerVectorBuilder(c).Build();
    std::vector<std::string> notes;
    const SimTriggerConfig d = DecodeTriggerVector(ParamsOf(c), v, notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    EXPECT_EQ(d.units[0].values, (Bytes{7, 7, 1, 1}));
}
