/*
 * Drives the cage classes against a simulated probe and checks the register writes and status
 * messages they produce. OneCage shapes the scenario, CageRig builds the matching cage object with
 * its channels, and Writes reduces the probe's log for one address to pairs of value and mask. The
 * setup tests compare those pairs. The status test first sets faults in the simulation, then looks
 * at the message sent, the channels' cable state and the queued event.
 */
#include "probesw/core/Cage.h"
#include "ProbeRig.h"
#include "probesw/core/EventQueue.h"
#include "probesw/core/QSFPCage.h"
#include "probesw/core/SFPCage.h"
#include "probesw/core/SFPDDCage.h"
#include "probesw/links/XcvrChannel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One unit whose single cage has the given type, number and lanes (lane i
// holds channel code i).
SimScenario OneCage(uint8_t type, uint8_t number, uint8_t lanes)
{
    SimScenario s = SimScenario::Default();
    SimCage& cage = s.units[0].cages[0];
    cage.type = type;
    cage.number = number;
    // Lanes left over from the default scenario would otherwise come before the ones added here.
    cage.channels.clear();
    for (uint8_t lane = 0; lane < lanes; ++lane)
        cage.channels.push_back({lane, lane});
    return s;
}

// Type, number and lanes go to both the simulation and the cage object, so the two agree. cage is
// declared after channels and is therefore destroyed first, before the channels it was given by
// reference.
struct CageRig : ProbeRig
{
    CageRig(uint8_t type, uint8_t number, uint8_t lanes) : ProbeRig(OneCage(type, number, lanes))
    {
        regs.SelectArea(RegBlock::kUnitArea, 0);
        switch (type) {
        case 1:
            cage = std::make_unique<SFPCage>(regs);
            break;
        case 2:
            cage = std::make_unique<SFPDDCage>(regs);
            break;
        case 3:
            cage = std::make_unique<QSFPCage>(regs);
            break;
        // Type 0, like any other value not listed, gets the plain base class.
        default:
            cage = std::make_unique<Cage>(regs);
            break;
        }
        cage->setType(type);
        cage->setNumber(number);
        for (uint8_t lane = 0; lane < lanes; ++lane) {
            channels.push_back(std::make_unique<XcvrChannel>(regs, drp, lane, 100000));
            channels.back()->SetUnitIndex(0);
            cage->AddChannel(lane, *channels.back());
        }
    }
    std::vector<std::unique_ptr<XcvrChannel>> channels;
    std::unique_ptr<Cage> cage;
};

// Keeps repeats and the order in which WritesTo returns them, which the exact list comparisons
// depend on.
std::vector<std::pair<uint16_t, uint16_t>> Writes(const SimProbe& probe, uint16_t address)
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& a : probe.WritesTo(address))
        out.push_back({a.value, a.mask});
    return out;
}

} // namespace

// Cage 4 with four lanes uses the selectors 4 to 7. They are written in two rounds of four, with
// one more 4 in between for the presence read; the control writes match this with four times {2,
// 0xF} and then four times {0, 2}.
TEST(Cage, QsfpSetupOfCageFour)
{
    CageRig rig(3, 4, 4);
    rig.cage->Setup();
    std::vector<std::pair<uint16_t, uint16_t>> selectors;
    for (uint16_t sel : {4, 5, 6, 7, 4, 4, 5, 6, 7})
        selectors.push_back({sel, 0xFFFF});
    EXPECT_EQ(Writes(rig.probe, 0x0110), selectors);
    // Within the mask 0x00F0 only bit 4, the cage number, is written as 0; bits 5 to 7 are written
    // as 1.
    EXPECT_EQ(Writes(rig.probe, 0x0113), (std::vector<std::pair<uint16_t, uint16_t>>{{0xFFEF, 0x00F0}}));
    EXPECT_EQ(Writes(rig.probe, 0x0112),
              (std::vector<std::pair<uint16_t, uint16_t>>{
                  {2, 0xF}, {2, 0xF}, {2, 0xF}, {2, 0xF}, {0, 2}, {0, 2}, {0, 2}, {0, 2}}));
    // A single presence read serves the whole cage, and its result has to reach all four channels,
    // as checked next.
    EXPECT_EQ(rig.probe.CountAccesses(0x0111, false), 1u);
    for (const auto& ch : rig.channels)
        EXPECT_TRUE(ch->IsCablePlugged()) << "presence read at selector 4";
}

// The masks follow the cage number and the lanes. In 0x0113, cage 3 with one lane touches bit 3
// (0x0008) and cage 0 with two lanes touches bits 0 and 1 (0x0003), while the SFP-DD cage leaves
// that register alone and writes bits 2 and 3 of 0x0112 as 0.
TEST(Cage, ChannelMasksAndSetupsByType)
{
    CageRig sfpdd(2, 2, 2);
    sfpdd.cage->Setup();
    const auto controls = Writes(sfpdd.probe, 0x0112);
    // Searched for and not compared as a whole list, so other writes to this register may surround
    // it.
    EXPECT_NE(std::find(controls.begin(), controls.end(), std::make_pair<uint16_t, uint16_t>(0xFFF3, 0x000C)),
              controls.end());
    EXPECT_TRUE(sfpdd.probe.WritesTo(0x0113).empty());

    CageRig sfp(1, 3, 1);
    sfp.cage->Setup();
    EXPECT_EQ(Writes(sfp.probe, 0x0112), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0xF}}));
    EXPECT_EQ(Writes(sfp.probe, 0x0113), (std::vector<std::pair<uint16_t, uint16_t>>{{0xFFF7, 0x0008}}));

    CageRig none(0, 0, 2);
    none.cage->Setup();
    EXPECT_EQ(Writes(none.probe, 0x0112), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0x7}}));
    EXPECT_EQ(Writes(none.probe, 0x0113), (std::vector<std::pair<uint16_t, uint16_t>>{{0xFFFE, 0x0003}}));
}

TEST(Cage, StatusReports)
{
    struct Case
    {
        uint8_t type;
        uint8_t number;
        bool plugged;
        // The selector is the cage number plus the lane: SFP-DD cage 2 has lane 0 at selector 2
        // and lane 1 at 3, so a fault set at 3 is reported for channel(1).
        std::vector<std::pair<uint8_t, std::pair<bool, bool>>> status; // selector: fault, RX LOS
        const char* text;
    };
    // The third row keeps the fault set but unplugs the cable; the interrupt line must then be
    // missing from the text.
    const Case cases[] = {
        {0, 1, true, {}, "<CAGE>:: Status of NO cage(1)\n\tCable plugged.\n"},
        {3,
         0,
         true,
         {{0, {true, false}}},
         "<CAGE>:: Status of QSFP cage(0)\n\tCable plugged.\n\tQSFP module interrupt line asserted.\n"},
        {3, 0, false, {{0, {true, false}}}, "<CAGE>:: Status of QSFP cage(0)\n\tCable unplugged.\n"},
        {1,
         2,
         true,
         {{2, {true, true}}},
         "<CAGE>:: Status of SFP cage(2)\n\tCable plugged.\n\tTX fault detected.\n\tRX LOS asserted.\n"},
        {2,
         2,
         true,
         {{3, {true, false}}, {2, {false, true}}},
         "<CAGE>:: Status of SFP-DD cage(2)\n\tCable plugged.\n\tRX LOS asserted for cage channel(0).\n"
         "\tTX fault detected on cage channel(1).\n"},
    };
    for (const Case& c : cases) {
        // A new rig for each row keeps the messages of earlier rows out of Sent().
        CageRig rig(c.type, c.number, 2);
        for (const auto& [selector, flags] : c.status)
            rig.probe.SetCageStatus(0, selector, flags.first, flags.second);
        if (!c.plugged)
            rig.probe.SetCablePlugged(0, c.number, false);
        EventQueue linkEvents;
        // Only channel 0 is lent out, so exactly one event is due although both channels take the
        // new cable state.
        rig.channels[0]->SetInUse(true, &linkEvents);
        rig.cage->ReportStatus();
        const auto sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, StatusSeverity::Info);
        EXPECT_EQ(sent[0].text, c.text);
        for (const auto& ch : rig.channels)
            EXPECT_EQ(ch->IsCablePlugged(), c.plugged) << c.text;
        EXPECT_EQ(linkEvents.Size(), 1u) << "a channel lent to a link queues a cable event";
        EXPECT_EQ(linkEvents.At(0).kind, 1);
    }
}
