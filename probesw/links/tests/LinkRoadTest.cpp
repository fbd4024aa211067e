/*
 * Drives whole links through a LinkBench: each test sends server commands, collects the messages
 * tagged with the command's sequence number, and waits for the unasked ones that a link sends
 * while it synchronises. The usual path is memory allocation, creation, then Diagnostic(id, 0),
 * after which the link works on by itself until code 0xF0010010 reports it enabled. Faults are set
 * between these steps, through Knob for the simulated transceiver and through Probe() for cables
 * and the target IP, so the place of a fault in the test decides which step meets it. Tests share
 * no state, since each builds its own bench.
 */
#include "probesw/links/tests/LinkBench.h"

#include <gtest/gtest.h>

// Links end to end: the server's commands into a running probe software,
// its messages as the server decodes them, the simulated probe and target IP
// behind it.

namespace {

// Returns a pointer into msgs, or null when no message is of that kind. Callers keep the answer in
// a named variable while they read through the pointer; with a temporary answer it would dangle
// once the statement ends.
const ProbeMsg* First(const std::vector<ProbeMsg>& msgs, const std::string& kind)
{
    for (const ProbeMsg& m : msgs)
        if (m.kind == kind)
            return &m;
    return nullptr;
}

std::vector<uint32_t> Codes(const std::vector<ProbeMsg>& msgs)
{
    return ProbeMsgLog::Codes(msgs);
}

// Position of the first Generic message with the code (or containing the
// text when code is 0) among the link's unasked messages; -1 when absent.
int IndexOf(const std::vector<ProbeMsg>& msgs, int32_t uuid, uint32_t code, const std::string& part = "")
{
    int i = 0;
    for (const ProbeMsg& m : msgs) {
        // Messages that fail this test are skipped without being counted, so a position is
        // relative to the link's own unasked texts. An acknowledgement or another link's message
        // between two of them in the log does not move them apart.
        if (m.kind != "Generic" || m.uuid != uuid || m.seqNr != 0)
            continue;
        // The code has to match even when a text is given; an empty part leaves the code to decide
        // alone.
        if (m.code == code && (part.empty() || m.text.find(part) != std::string::npos))
            return i;
        ++i;
    }
    return -1;
}

} // namespace

TEST(LinkRoad, CreateSynchroniseAndEnableWithAndWithoutDrpLists)
{
    for (bool drp : {false, true}) {
        SCOPED_TRACE(drp ? "with DRP lists" : "without DRP lists");
        LinkBench b;
        EXPECT_TRUE(LinkBench::Acked(b.bench.Answer(b.AllocateUnit({7}))));
        const uint32_t create = b.Create(7, drp);
        const auto created = b.bench.Answer(create);
        ASSERT_EQ(created.size(), 2u) << LinkBench::Texts(created);
        EXPECT_EQ(created[0].kind, "Generic");
        EXPECT_EQ(created[0].code, 0u);
        EXPECT_EQ(created[0].text, "Link(7) created.");
        EXPECT_EQ(created[0].uuid, 7);
        EXPECT_EQ(created[1].kind, "CmdAck");
        EXPECT_TRUE(created[1].success);
        EXPECT_EQ(created[1].uuid, 7);
        // The group became active during the creation, before its answer.
        const auto all = b.bench.Msgs().All();
        // The first Generic message of the whole log has to be the group's. Its sequence number 0
        // keeps it out of the answer to the creation, which is why it is looked up in the full
        // log.
        const auto group =
            std::find_if(all.begin(), all.end(), [](const ProbeMsg& m) { return m.kind == "Generic"; });
        ASSERT_NE(group, all.end());
        EXPECT_EQ(group->code, 0xF0010021u);
        EXPECT_EQ(group->uuid, 7);
        EXPECT_EQ(group->seqNr, 0u);
        EXPECT_NE(group->text.find("QSFP0"), std::string::npos);
        EXPECT_LT(group - all.begin(), std::find_if(all.begin(), all.end(), [](const ProbeMsg& m) {
                                           return m.text == "Link(7) created.";
                                       }) - all.begin());

        // A new link starts in diagnostic mode, and leaving it with 0 sets off the
        // synchronisation. The acknowledgement says nothing about the outcome, so the test then
        // waits for the code that reports the link enabled.
        const auto mode = b.bench.Answer(b.Diagnostic(7, 0));
        EXPECT_TRUE(LinkBench::Acked(mode));
        ASSERT_TRUE(b.WaitCode(0xF0010010, 7)) << LinkBench::Texts(b.bench.Msgs().All());
        // From the first monitor start (unit 0x27) to the last BER read
        // (0x32): one cycle per step, the channels' walk through their
        // states and the BER test's two looks.
        const std::size_t steps = b.CyclesBetween(
            [](const SimProbe::Access& a) { return a.write && a.address == 0x127 && (a.value & a.mask & 1); },
            [](const SimProbe::Access& a) { return !a.write && a.address == 0x132; });
        EXPECT_GE(steps, 8u);
        EXPECT_LE(steps, 12u);

        const auto msgs = b.bench.Msgs().All();
        const int start = IndexOf(msgs, 7, 0xF0000001, "Starting channel synchronization.");
        const int stable = IndexOf(msgs, 7, 0, "Aligned and stable");
        const int completed = IndexOf(msgs, 7, 0, "Synchronisation completed.");
        const int ber = IndexOf(msgs, 7, 0, "BER report for Link(7):");
        const int eco = IndexOf(msgs, 7, 0xF001001B, "LinkId=7, ECO_support=ENABLED, ECO_ID=258");
        const int enabled = IndexOf(msgs, 7, 0xF0010010, "LinkId=7");
        // Testing start against -1 covers the later positions too: each must be greater than the
        // one before, so a missing message, with its -1, breaks the chain. The last check asks for
        // more, that no other unasked text of the link comes between the two.
        EXPECT_GE(start, 0);
        EXPECT_LT(start, stable);
        EXPECT_LT(stable, completed);
        EXPECT_LT(completed, ber);
        EXPECT_LT(ber, eco);
        EXPECT_EQ(eco + 1, enabled);
        EXPECT_TRUE(LinkBench::HasText(msgs, "Channel(3)::error(s)=0"));
        EXPECT_TRUE(LinkBench::HasText(msgs, "Received UUID from IP = 0x0011_2233"));

        // The target IP's identity, reversed into uuid form by the server's
        // reader.
        const uint32_t info = b.bench.Send<KComCmd_IpInfoReq>([](IpInfoReq& p) { p.setUuid(7); });
        const auto answer = b.bench.Answer(info);
        const ProbeMsg* ip = First(answer, "IpInfo");
        ASSERT_NE(ip, nullptr) << LinkBench::Texts(answer);
        EXPECT_EQ(ip->ipInfo.getIpUuid(), "ffeeddcc-bbaa-9988-7766-554433221100");
        EXPECT_EQ(ip->ipInfo.GetEcoId(), 0x0102);

        // The link handler got the four lanes; the group select names
        // candidate 0.
        SimXcvr::Sequencer seq;
        b.Knob([&](SimXcvr& x) { seq = x.GetSequencer(0, 0); });
        EXPECT_EQ(seq.laneMask, 0x000F);
        // Two bits per lane with lane 0 lowest, each lane in its own place: 0 | 1 << 2 | 2 << 4 |
        // 3 << 6 = 0b11100100.
        EXPECT_EQ(seq.laneOrder, 0b11100100);
        if (drp) {
            uint16_t listed = 0;
            b.Knob([&](SimXcvr& x) { listed = x.DrpValue(0, 0, 1, 0x0110); });
            EXPECT_EQ(listed, 0x00A5);
        }
    }
}

// An id that no link has is answered with an IpInfo message whose fields are empty, while a link
// that exists but has not synchronised yet is answered with code 0xF0160001 and no IpInfo at all.
TEST(LinkRoad, IpInfoOfAnUnknownLinkIsEmptyAndOfALinkNotYetUpRefused)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    b.bench.Answer(b.Create(7));
    const auto unknown = b.bench.Answer(b.bench.Send<KComCmd_IpInfoReq>([](IpInfoReq& p) { p.setUuid(8); }));
    const ProbeMsg* empty = First(unknown, "IpInfo");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->ipInfo.getIpUuid(), "");
    EXPECT_EQ(empty->ipInfo.GetEcoId(), 0);
    const auto notUp = b.bench.Answer(b.bench.Send<KComCmd_IpInfoReq>([](IpInfoReq& p) { p.setUuid(7); }));
    EXPECT_EQ(Codes(notUp), (std::vector<uint32_t>{0xF0160001}));
    EXPECT_EQ(First(notUp, "IpInfo"), nullptr);
}

TEST(LinkRoad, IpInfoOfALinkWhoseIpRomCouldNotBeReadIsRefused)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    ASSERT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(7))));
    b.bench.Probe().WithTargetIp([](SimTargetIp& ip) { ip.SetFaults({true, false}); });
    b.bench.Answer(b.Diagnostic(7, 0));
    // The request has to come after the failed read. Sent earlier, it would be refused with the
    // same code merely because the link is not up yet, and the test would show nothing about the
    // ROM.
    ASSERT_TRUE(b.WaitCode(0xF0010011, 7)) << LinkBench::Texts(b.bench.Msgs().All());
    const auto answer = b.bench.Answer(b.bench.Send<KComCmd_IpInfoReq>([](IpInfoReq& p) { p.setUuid(7); }));
    EXPECT_EQ(Codes(answer), (std::vector<uint32_t>{0xF0160001}));
    EXPECT_EQ(First(answer, "IpInfo"), nullptr) << LinkBench::Texts(answer);
}

TEST(LinkRoad, CreationFailures)
{
    struct Case
    {
        const char* name;
        std::function<void(LinkBench&)> before;
        std::vector<uint32_t> codes; // the answer's, in order
    };
    // Where groups are tried, the codes build up from the inside out: the reason for each channel
    // or group, 0xF001001E for a group given up, 0xF001001F when no group is left, and 0xF0010019
    // for the creation as a whole. Four held channels give 0xF0010005 four times. The memory case
    // allocates for link 6 alone, which replaces the earlier list and leaves link 7 without a
    // segment. In the cable case cage 0 is the default probe's one cage, so pulling it unplugs
    // everything.
    const std::vector<Case> cases = {
        {"QPLL never locks",
         [](LinkBench& b) {
             b.Knob([](SimXcvr& x) {
                 // A poll count of 0 means that no lock ever comes. Both QPLLs get it, so that
                 // neither is left to serve the quad.
                 x.SetQpllLockPolls(0, 0, 0, 0);
                 x.SetQpllLockPolls(0, 0, 1, 0);
             });
         },
         {0xF0030004, 0xF001001E, 0xF001001F, 0xF0010019}},
        {"channels held by another link",
         [](LinkBench& b) { EXPECT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(6)))); },
         {0xF0010005, 0xF0010005, 0xF0010005, 0xF0010005, 0xF001001E, 0xF001001F, 0xF0010019}},
        {"no memory segment for the link",
         [](LinkBench& b) { b.bench.Answer(b.AllocateUnit({6})); },
         {0xF001000F, 0xF0010019}},
        {"every cable unplugged",
         [](LinkBench& b) { b.bench.Probe().SetCablePlugged(0, 0, false); },
         {0xF0010020, 0xF001000A, 0xF0010019}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkBench b;
        b.bench.Answer(b.AllocateUnit({6, 7}));
        // Runs after the allocation, so that a case can replace it, and before the creation that
        // has to fail.
        c.before(b);
        const auto answer = b.bench.Answer(b.Create(7));
        std::vector<uint32_t> codes = Codes(answer);
        // Messages the QPLL set-up adds on its own way are not this table's.
        codes.erase(std::remove_if(codes.begin(), codes.end(),
                                   [&](uint32_t code) {
                                       return std::find(c.codes.begin(), c.codes.end(), code) ==
                                              c.codes.end();
                                   }),
                    codes.end());
        EXPECT_EQ(codes, c.codes) << LinkBench::Texts(answer);
        EXPECT_FALSE(LinkBench::Acked(answer));
        EXPECT_TRUE(LinkBench::HasText(answer, "Link(7) creation failed."));
    }

    // The held channels are named one by one.
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({6, 7}));
    b.bench.Answer(b.Create(6));
    const auto held = b.bench.Answer(b.Create(7));
    for (const char* text : {"Channel=0", "Channel=1", "Channel=2", "Channel=3", "Group name = QSFP0"})
        EXPECT_TRUE(LinkBench::HasText(held, text)) << text;
}

TEST(LinkRoad, QpllFailureLeavesTheChannelsFree)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    b.Knob([](SimXcvr& x) {
        x.SetQpllLockPolls(0, 0, 0, 0);
        x.SetQpllLockPolls(0, 0, 1, 0);
    });
    EXPECT_FALSE(LinkBench::Acked(b.bench.Answer(b.Create(7))));
    b.Knob([](SimXcvr& x) {
        x.SetQpllLockPolls(0, 0, 0, 1);
        x.SetQpllLockPolls(0, 0, 1, 1);
    });
    // The failed attempt must have given its channels back: had it kept them, this creation would
    // report 0xF0010005 for each, as it does for channels held by another link. The single code 0
    // belongs to the text saying that the link was created.
    const auto again = b.bench.Answer(b.Create(7));
    EXPECT_TRUE(LinkBench::Acked(again)) << LinkBench::Texts(again);
    EXPECT_EQ(Codes(again), (std::vector<uint32_t>{0}));
}

TEST(LinkRoad, ASecondLinkWithAnIdInUseIsRefusedAndTakesNoChannel)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    const auto second = b.bench.Answer(b.Create(7));
    // The id is checked before the groups are looked at: 0xF0010019 comes alone, without the
    // 0xF0010005 and 0xF001001E that link 7's own channels would otherwise cause.
    EXPECT_EQ(Codes(second), (std::vector<uint32_t>{0xF0010019}));
    EXPECT_TRUE(LinkBench::HasText(second, "Link(7) exists already."));
    EXPECT_FALSE(LinkBench::Acked(second));

    // One link 7 only: deleting it frees every channel.
    EXPECT_TRUE(LinkBench::HasText(b.bench.Answer(b.Delete(7)), "Link(7) deleted."));
    const auto deleted = b.bench.Answer(b.Delete(7));
    EXPECT_EQ(Codes(deleted), (std::vector<uint32_t>{0xF001000D}));
    EXPECT_TRUE(LinkBench::HasText(deleted, "index=7"));
    // No new allocation is needed: the memory segment belongs to the id and outlives the deleted
    // link.
    EXPECT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(7))));
}

TEST(LinkRoad, RefusalsBeforeAnyGroupIsExamined)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    EXPECT_EQ(Codes(b.bench.Answer(b.Create(7, false, 0))), (std::vector<uint32_t>{0xF0010003}));
    EXPECT_EQ(Codes(b.bench.Answer(b.Create(7, false, 5))), (std::vector<uint32_t>{0xF0010001}));
    const uint32_t otherUnit = b.bench.Send<KComCmd_CreateLink>([](CreateLink& p) {
        p.setUuid(7);
        p.setTxRate(LinkBench::kRate);
        p.setRxRate(LinkBench::kRate);
        p.setUnit(3);
        p.SetChannels({0});
    });
    EXPECT_EQ(Codes(b.bench.Answer(otherUnit)), (std::vector<uint32_t>{0xF001001F, 0xF0010019}));
    const auto mode = b.bench.Answer(b.Diagnostic(9, 0));
    EXPECT_EQ(Codes(mode), (std::vector<uint32_t>{0xF0190000}));
    EXPECT_FALSE(LinkBench::Acked(mode));
}

TEST(LinkRoad, SynchronisationFailures)
{
    const std::array<uint8_t, 16> other{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case
    {
        const char* name;
        std::function<void(LinkBench&)> knob;
        uint32_t code;     // waited for
        std::size_t times; // how often
        bool ackFalse;     // an unasked acknowledgement with success false follows
    };
    // A count of 2 or 3 shows that the link reports the failure again without a new command, so it
    // goes on trying; the cases with 1 leave open what happens after the first report.
    const std::vector<Case> cases = {
        {"BER errors three times",
         [](LinkBench& b) { b.Knob([](SimXcvr& x) {
                                // One error count for each BER test in turn: 4, 9 and 1 all fail,
                                // as a single error is enough, and the third failure brings
                                // 0xF001000C. The three 0xF0050009 counted below are one for each
                                // of these tests.
                                x.SetBerErrors(0, 1, {4, 9, 1});
                            }); }, 0xF001000C, 1,
         true},
        {"UUID mismatch", [&](LinkBench& b) { b.Knob([&](SimXcvr& x) { x.SetChannelUuid(0, 2, other); }); },
         0xF0010016, 1, false},
        {"every cable pulled before the start",
         [](LinkBench& b) { b.bench.Probe().SetCablePlugged(0, 0, false); }, 0xF001000A, 3, false},
        {"a channel fails while the others wait",
         [](LinkBench& b) { b.Knob([](SimXcvr& x) {
                                x.HoldSyncState(0, 2, SimXcvr::Hold{5, true});
                            }); },
         0xF001000B, 1, false},
        {"a lane's IP identity cannot be read",
         [](LinkBench& b) { b.Knob([](SimXcvr& x) { x.SetUuidValid(0, 1, false); }); }, 0xF0010017, 2, false},
        {"the IP ROM cannot be read",
         [](LinkBench& b) {
             b.bench.Probe().WithTargetIp([](SimTargetIp& ip) { ip.SetFaults({true, false}); });
         },
         0xF0010011, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkBench b;
        b.bench.Answer(b.AllocateUnit({7}));
        ASSERT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(7))));
        // Applied to a link that was created without trouble. Set before the creation, a pulled
        // cable would already be refused there and the synchronisation would never start.
        c.knob(b);
        b.bench.Answer(b.Diagnostic(7, 0));
        ASSERT_TRUE(b.WaitCode(c.code, 7, c.times)) << LinkBench::Texts(b.bench.Msgs().All());
        // WaitCode returns as soon as the code is there, while the acknowledgement follows it;
        // settling first lets it arrive before the log is copied.
        b.bench.Settle();
        const auto msgs = b.bench.Msgs().All();
        EXPECT_EQ(LinkBench::Count(msgs, 0xF0010010, 7), 0u);
        if (c.ackFalse) {
            EXPECT_EQ(LinkBench::Count(msgs, 0xF0050009, 7), 3u);
            const auto ack = std::find_if(msgs.begin(), msgs.end(), [](const ProbeMsg& m) {
                return m.kind == "CmdAck" && m.uuid == 7 && m.seqNr == 0;
            });
            ASSERT_NE(ack, msgs.end());
            EXPECT_FALSE(ack->success);
        }
    }
}

TEST(LinkRoad, WithoutAFullDuplexLaneTheLinkKeepsSynchronising)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    b.bench.Answer(b.Create(7));
    // Lane 0 is the lane that lets the default link finish; once it is no longer full duplex,
    // aligned lanes alone do not complete the synchronisation.
    b.Knob([](SimXcvr& x) { x.SetFullDuplex(0, 0, false); });
    b.bench.Answer(b.Diagnostic(7, 0));
    // Every lane comes up, and still nothing follows.
    ASSERT_TRUE(b.bench.Msgs().WaitUntil([](const std::vector<ProbeMsg>& msgs) {
        return std::count_if(msgs.begin(), msgs.end(), [](const ProbeMsg& m) {
                   return m.text.find("Aligned and stable") != std::string::npos;
               }) == 4;
    }));
    const std::size_t cycles = b.Cycles();
    // Cycles serve as the clock, since a message that must not come cannot be waited for. The
    // first test allows at most 12 cycles between the first monitor start and the last BER read,
    // so 50 more after the alignment leave ample room for a completion to show.
    while (b.Cycles() < cycles + 50)
        b.bench.Settle();
    const auto msgs = b.bench.Msgs().All();
    EXPECT_FALSE(LinkBench::HasText(msgs, "Synchronisation completed."));
    EXPECT_FALSE(LinkBench::HasText(msgs, "BER report"));
}

TEST(LinkRoad, AFailedChannelIsDroppedWhenEnoughOthersAligned)
{
    // A three-lane link over the four-lane group: lane 2 gives up (its
    // receiver never initialises) in the very pass in which the slower other
    // three come up, so the link goes on with them and says so.
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    ASSERT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(7, false, 3))));
    b.Knob([](SimXcvr& x) {
        x.SetRxInitNever(0, 2, true);
        // The delay stays 6 reads short of the receiver's timeout. Without it the three lanes
        // would be up well before lane 2 gives up, and the case of both in one pass would not
        // arise.
        for (uint8_t code : {0, 1, 3})
            x.SetSyncDelay(0, code, SimXcvr::kInitTimeoutReads - 6);
    });
    b.bench.Answer(b.Diagnostic(7, 0));
    ASSERT_TRUE(b.WaitCode(0xF0010010, 7)) << LinkBench::Texts(b.bench.Msgs().All());
    const auto msgs = b.bench.Msgs().All();
    // 0xF001000B is what a four-lane link reports when one channel fails; here three lanes are
    // enough, so the loss is told once as a channel not used and does not count as a failure.
    EXPECT_EQ(LinkBench::Count(msgs, 0xF001000B, 7), 0u);
    EXPECT_EQ(LinkBench::Count(msgs, 0xF0050005, 7), 1u);
    EXPECT_TRUE(LinkBench::HasText(msgs, "Channel(2) not used in link(7)."));
    EXPECT_FALSE(LinkBench::HasText(msgs, "Channel(2)::error(s)"));
    SimXcvr::Sequencer seq;
    b.Knob([&](SimXcvr& x) { seq = x.GetSequencer(0, 0); });
    EXPECT_EQ(seq.laneMask, 0x000B);
}

TEST(LinkRoad, CablePulledAndReplugged)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    b.bench.Probe().SetCablePlugged(0, 0, false);
    ASSERT_TRUE(b.WaitCode(0xF0010012, 7));
    ASSERT_TRUE(b.WaitCode(0xF0010015, 7));
    // Waiting for this code before the cable goes back makes sure that the link has found the
    // group unplugged; replugged sooner, it might come up again without having been through that
    // state.
    ASSERT_TRUE(b.WaitCode(0xF001000A, 7));
    b.bench.Probe().SetCablePlugged(0, 0, true);
    ASSERT_TRUE(b.WaitCode(0xF0010010, 7, 2)) << LinkBench::Texts(b.bench.Msgs().All());
    // The group was chosen afresh after the cables came back.
    EXPECT_EQ(LinkBench::Count(b.bench.Msgs().All(), 0xF0010021, 7), 2u);

    // An IP register access reaches the IP over the lane again.
    const uint32_t read = b.bench.Send<KComCmd_IpRegisterAccess>([](IpRegisterAccess& p) {
        p.setLink(7);
        p.setAddr(0x3D);
        p.setType(0);
        p.setMode(1);
        p.AddData(0, 0);
        p.AddData(0, 0);
    });
    const auto answer = b.bench.Answer(read);
    const ProbeMsg* access = First(answer, "IpRegisterAccess");
    ASSERT_NE(access, nullptr) << LinkBench::Texts(answer);
    ASSERT_EQ(access->ipAccess.NrOfData(), 2u);
    EXPECT_EQ(access->ipAccess.getData()[0].getValue(), 0x02u);
    EXPECT_EQ(access->ipAccess.getData()[1].getValue(), 0x01u);

    // Deleted, the link's channels serve the next link.
    EXPECT_TRUE(LinkBench::HasText(b.bench.Answer(b.Delete(7)), "Link(7) deleted."));
    b.bench.Answer(b.AllocateUnit({9}));
    const auto again = b.bench.Answer(b.Create(9));
    EXPECT_TRUE(LinkBench::Acked(again)) << LinkBench::Texts(again);
    b.bench.Answer(b.Diagnostic(9, 0));
    EXPECT_TRUE(b.WaitCode(0xF0010010, 9));
}

TEST(LinkRoad, LinkMemoryAllocation)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    b.bench.Answer(b.Create(7));
    // For type 1 the unit index carries a link id, and that link must exist: id 8 gets 0xF001000D,
    // the code that also answers the deletion of a link that is gone.
    const auto link = b.bench.Answer(b.bench.Send<KComCmd_MemoryAllocation>([](MemoryAllocation& p) {
        p.setType(1);
        p.setUnitIndex(7);
        p.AddMemorySegment(MemorySegment(16, 5));
    }));
    EXPECT_TRUE(LinkBench::Acked(link)) << LinkBench::Texts(link);
    const auto unknown = b.bench.Answer(b.bench.Send<KComCmd_MemoryAllocation>([](MemoryAllocation& p) {
        p.setType(1);
        p.setUnitIndex(8);
        p.AddMemorySegment(MemorySegment(16, 5));
    }));
    EXPECT_EQ(Codes(unknown), (std::vector<uint32_t>{0xF001000D}));
    EXPECT_FALSE(LinkBench::Acked(unknown));
}

TEST(LinkGroups, TheFirstCandidateWithEveryCablePluggedServesTheLink)
{
    // Unit 0 of the two-unit probe: group SFP0 (code 0, cage 0) and SFPDD2
    // (codes 4 and 5, cage 2); the SFP cable is out.
    LinkBench b(SimScenario::TwoUnits());
    b.bench.Probe().SetCablePlugged(0, 0, false);
    // SFPDD2 needs a full-duplex lane, or the link would keep synchronising without ever
    // completing.
    b.Knob([](SimXcvr& x) { x.SetFullDuplex(0, 4, true); });
    b.bench.Answer(b.AllocateUnit({7}));
    const auto created = b.bench.Answer(b.Create(7, false, 1));
    // The unplugged SFP0 brings no message, since another group can serve; 0xF0010020 is reported
    // when every cable is out.
    EXPECT_EQ(Codes(created), (std::vector<uint32_t>{0})) << LinkBench::Texts(created);
    EXPECT_TRUE(LinkBench::Acked(created));
    const auto all = b.bench.Msgs().All();
    EXPECT_EQ(LinkBench::Count(all, 0xF0010020, 7), 0u);
    const auto group =
        std::find_if(all.begin(), all.end(), [](const ProbeMsg& m) { return m.code == 0xF0010021; });
    ASSERT_NE(group, all.end());
    EXPECT_NE(group->text.find("SFPDD2"), std::string::npos);
    b.bench.Answer(b.Diagnostic(7, 0));
    ASSERT_TRUE(b.WaitCode(0xF0010010, 7)) << LinkBench::Texts(b.bench.Msgs().All());
    EXPECT_TRUE(LinkBench::HasText(b.bench.Msgs().All(), "Channel(5)::error(s)=0"));
    // The upper four bits hold the candidate's index, so 0x10 means 1: SFP0 stays candidate 0
    // although its cable is out.
    EXPECT_EQ(b.bench.Probe().Peek(0x12F) & 0xF0, 0x10); // candidate 1 selected
}

TEST(LinkGroups, AGroupThatFailsBesideOneThatServesIsNotAFailure)
{
    // Two lanes: SFP0 has one channel only, SFPDD2 serves the link.
    LinkBench b(SimScenario::TwoUnits());
    b.bench.Answer(b.AllocateUnit({7}));
    const auto created = b.bench.Answer(b.Create(7, false, 2));
    // SFP0's refusal is reported before the success, but 0xF001001F does not come because a group
    // is left.
    EXPECT_EQ(Codes(created), (std::vector<uint32_t>{0xF001001D, 0xF001001E, 0}))
        << LinkBench::Texts(created);
    EXPECT_TRUE(LinkBench::HasText(created, "Channel group[SFP0] only has 1 channels."));
    EXPECT_EQ(created.back().kind, "CmdAck");
    EXPECT_TRUE(created.back().success);
    EXPECT_EQ(created[created.size() - 2].text, "Link(7) created.");
}

TEST(LinkGroups, ChannelAndRateChecksOfEachGroup)
{
    // The default probe's four lanes (one quad, one cage) in other groups.
    auto probe = [](std::vector<SimGroup> groups) {
        SimScenario s = SimScenario::Default();
        s.units[0].groups = std::move(groups);
        return s;
    };

    {
        SCOPED_TRACE("a group names a channel the unit does not have");
        LinkBench b(probe({{"GHOST", 0, {0, 9}}, {"QSFP0", 0, {0, 1, 2, 3}}}));
        b.bench.Answer(b.AllocateUnit({7}));
        const auto created = b.bench.Answer(b.Create(7));
        EXPECT_EQ(Codes(created), (std::vector<uint32_t>{0xF0010007, 0xF001001E, 0}))
            << LinkBench::Texts(created);
        EXPECT_TRUE(LinkBench::HasText(created, "Channel(s): 9 "));
        EXPECT_TRUE(LinkBench::HasText(created, "Group name = GHOST"));
        EXPECT_TRUE(LinkBench::Acked(created));
    }
    {
        SCOPED_TRACE("a quad whose running QPLL cannot serve another rate");
        // Group B is too small for link 6, so only A becomes its candidate.
        LinkBench b(probe({{"A", 0, {0, 1, 2}}, {"B", 0, {3}}}));
        b.bench.Answer(b.AllocateUnit({6, 7}));
        ASSERT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(6, false, 3))));
        const auto other = b.bench.Answer(b.Create(7, false, 1, 0, LinkBench::kRate + 257810));
        // Link 6 holds A, so channels 0, 1 and 2 are refused one by one and A is given up. B's
        // channel 3 is free, but its quad runs at link 6's rate and cannot serve one that is
        // 257810 higher. With both groups gone the creation fails.
        EXPECT_EQ(Codes(other), (std::vector<uint32_t>{0xF0010005, 0xF0010005, 0xF0010005, 0xF001001E,
                                                       0xF0010006, 0xF001001E, 0xF001001F, 0xF0010019}))
            << LinkBench::Texts(other);
        EXPECT_TRUE(LinkBench::HasText(other, "Channel(s) = 3 "));
        EXPECT_FALSE(LinkBench::Acked(other));
        // At the running rate the quad's last lane serves.
        EXPECT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(7, false, 1))));
    }
    {
        SCOPED_TRACE("as many links as the probe has channels");
        SimScenario one = probe({{"L0", 0, {0}}});
        one.units[0].quads[0].channelCount = 1;
        one.units[0].cages[0].channels.resize(1);
        LinkBench b(one);
        b.bench.Answer(b.AllocateUnit({1, 2}));
        ASSERT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(1, false, 1))));
        EXPECT_EQ(Codes(b.bench.Answer(b.Create(2, false, 1))), (std::vector<uint32_t>{0xF0010000}));
        // Five lanes would otherwise give 0xF0010001; the limit on the number of links is checked
        // first.
        EXPECT_EQ(Codes(b.bench.Answer(b.Create(2, false, 5))), (std::vector<uint32_t>{0xF0010000}));
    }
}

TEST(LinkGroups, PlatformEventsRestartOnlyTheirLink)
{
    LinkBench b(SimScenario::TwoUnits());
    for (int32_t unit : {0, 1}) {
        const int32_t id = 10 + unit;
        b.bench.Answer(b.AllocateUnit({id}, unit));
        const auto created = b.bench.Answer(b.Create(id, false, 1, unit));
        ASSERT_TRUE(LinkBench::Acked(created)) << LinkBench::Texts(created);
        b.bench.Answer(b.Diagnostic(id, 0));
        ASSERT_TRUE(b.WaitCode(0xF0010010, id)) << LinkBench::Texts(b.bench.Msgs().All());
    }
    // Both links hold link handler 0 of their unit; unit 1's times out.
    SimEventSources(b.bench.Probe()).LinkTimeout(1, 0);
    ASSERT_TRUE(b.WaitCode(0xF0150001, 11));
    ASSERT_TRUE(b.WaitCode(0xF0010010, 11, 2));
    EXPECT_TRUE(LinkBench::HasText(b.bench.Msgs().All(), "link=11"));
    // An RX decoder of unit 0's lane 0 stops responding.
    SimEventSources(b.bench.Probe()).DecoderEvent(0, 0, 0x8000);
    ASSERT_TRUE(b.WaitCode(0xF0010012, 10));
    ASSERT_TRUE(b.WaitCode(0xF0010010, 10, 2));
    // Stray messages get time to arrive before the counts that say there are none. Link 11 has one
    // 0xF0010012, from its own timeout; a second would mean that unit 0's decoder event had
    // reached it as well.
    b.bench.Settle();
    const auto msgs = b.bench.Msgs().All();
    EXPECT_EQ(LinkBench::Count(msgs, 0xF0150001, 10), 0u);
    EXPECT_EQ(LinkBench::Count(msgs, 0xF0010012, 11), 1u);
}

TEST(LinkGroups, AChannelEventOnALaneOfTheSecondQuadRestartsItsOwnLink)
{
    // Unit 1 of the two-unit probe: link 21 on SFPDD2 (codes 4 and 5, the second quad), then
    // link 20 on SFP0 (code 0), the one group left to it.
    LinkBench b(SimScenario::TwoUnits());
    b.Knob([](SimXcvr& x) { x.SetFullDuplex(1, 4, true); });
    b.bench.Answer(b.AllocateUnit({20, 21}, 1));
    // The order decides the groups. Link 21 needs two lanes, which SFPDD2 alone has, and link 20
    // then takes what is left. Created first, link 20 with its one lane would fit either group.
    for (const auto& link : {std::make_pair(21, 2), std::make_pair(20, 1)}) {
        const auto created = b.bench.Answer(b.Create(link.first, false, link.second, 1));
        ASSERT_TRUE(LinkBench::Acked(created)) << LinkBench::Texts(created);
        b.bench.Answer(b.Diagnostic(link.first, 0));
        ASSERT_TRUE(b.WaitCode(0xF0010010, link.first)) << LinkBench::Texts(b.bench.Msgs().All());
    }
    // The decoder of the second lane of SFPDD2 (channel 5) stops responding, then that of its
    // first lane (channel 4).
    SimEventSources(b.bench.Probe()).DecoderEvent(1, 1, 0x8000);
    ASSERT_TRUE(b.WaitCode(0xF0010012, 21)) << LinkBench::Texts(b.bench.Msgs().All());
    ASSERT_TRUE(b.WaitCode(0xF0010010, 21, 2));
    b.bench.Settle();
    EXPECT_EQ(LinkBench::Count(b.bench.Msgs().All(), 0xF0010012, 20), 0u);
    // The log already holds a 0xF0010012 for link 21, which would satisfy the next wait at once.
    b.bench.Msgs().Clear();
    SimEventSources(b.bench.Probe()).DecoderEvent(1, 0, 0x4000);
    // The event's lane 0 is link 21's channel 4, whereas link 20 sits on the channel with code 0.
    // Taking the one number for the other would restart the wrong link.
    ASSERT_TRUE(b.WaitCode(0xF0010012, 21)) << LinkBench::Texts(b.bench.Msgs().All());
    EXPECT_TRUE(LinkBench::HasText(b.bench.Msgs().All(), "link=21"));
}

TEST(LinkRoad, TheTargetIpsEventsReachTheServerTaggedWithTheLink)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    // Receiver errors of the IP (protocol, unknown type, TX buffer), sent
    // with its answer to the next access.
    b.bench.Probe().WithTargetIp([](SimTargetIp& ip) { ip.RaiseEvent(0, 0, 0x0A8); });
    const auto answer = b.bench.Answer(b.bench.Send<KComCmd_IpRegisterAccess>([](IpRegisterAccess& p) {
        p.setLink(7);
        p.setAddr(0x07);
        p.setType(0);
        p.AddData(0, 0);
    }));
    ASSERT_NE(First(answer, "IpRegisterAccess"), nullptr) << LinkBench::Texts(answer);
    // 0x0A8 has bits 3, 5 and 7 set, one for each code. They arrive as messages of their own
    // beside the answer, so each is waited for.
    for (uint32_t code : {0xF00B0008u, 0xF00B000Au, 0xF00B000Cu})
        EXPECT_TRUE(b.WaitCode(code, 7)) << std::hex << code;
}
