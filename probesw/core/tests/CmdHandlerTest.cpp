/*
 * Drives the probe software's commands through two fixtures and checks the answers, the simulated
 * registers and flash, and the printed text. With Running, a test sends a command, keeps its
 * sequence number and collects the messages carrying that number through Answer, then looks at the
 * model. Direct wires the handler to its queue and platform without the main loop, for tests that
 * need the handler's own result or the platform's tables. Commands differ in how they end, with a
 * data reply, an acknowledgement, an error message or silence, so the number of messages is
 * checked along with their content.
 */
#include "probesw/core/CmdHandler.h"
#include "ProbeRig.h"
#include "kcom/BsonWriter.h"
#include "probesw/core/IpHwAccess.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/Platform.h"
#include "probesw/core/ProbeRegAccess.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegAccessQueue.h"
#include "probesw/core/tests/support/EmbSwBench.h"
#include "probesw/links/LinkManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The command handler end to end: KCom frames into the host mailbox of a
// running probe software, answers decoded as the server decodes them.

namespace {

// A failed start is recorded as a test failure but the test body still runs, because gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct Running
{
    explicit Running(const SimScenario& scenario = SimScenario::Default()) : bench(scenario)
    {
        EXPECT_TRUE(bench.Start());
        // Settle comes before Clear so that messages from the start phase are already in the log
        // when it is emptied; otherwise they could mix with those a test counts.
        bench.Settle();
        bench.Msgs().Clear();
    }
    EmbSwBench bench;
};

// The command handler called directly, over a platform initialised on the simulated probe.
struct Direct
{
    explicit Direct(const SimScenario& scenario = SimScenario::Default())
        : rig(scenario), platform(rig.regs, rig.drp), access(ip), links(platform, rig.regs, rig.drp, access),
          queue(rig.regs, access, rig.scope.queue), handler(queue, links, platform)
    {
        // The platform gets its mailbox before Init, so that initialisation already runs with it
        // in place.
        platform.SetMailbox(&ip, 1);
        init = platform.Init();
    }
    // C++ builds members in the order declared here, whatever the initialiser list says. Keep each
    // object below the ones its constructor takes: access needs ip, links and queue need access,
    // and handler needs queue, links and platform.
    ProbeRig rig;
    IpMboxDrvSw ip;
    Platform platform;
    IpHwAccess access;
    LinkManager links;
    RegAccessQueue queue;
    CmdHandler handler;
    // Holds what Platform::Init returned, 0 on success. The constructor cannot assert it, so a
    // test does that first, before it uses the handler.
    int init = -1;
};

// Returns the first message of the given kind, or nullptr if there is none. The pointer refers
// into msgs, so the caller has to keep the vector in a variable for as long as it uses the result.
const ProbeMsg* Find(const std::vector<ProbeMsg>& msgs, const std::string& kind)
{
    for (const ProbeMsg& m : msgs)
        if (m.kind == kind)
            return &m;
    return nullptr;
}

// Fills one 256-byte page with a pattern that wraps at 256: seed 1 gives 1, 8, 15 and so on, and
// byte 37 is 1 + 259 = 260, stored as 4. Pages of different seeds differ at every position, so a
// swapped or shifted page shows up in a comparison.
std::vector<uint8_t> Page(uint8_t seed)
{
    std::vector<uint8_t> page(256);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(seed + i * 7);
    return page;
}

// Sends one page without waiting for it and returns the sequence number. The caller marks the
// final page with last, as that is the page which gets the answer.
uint32_t SendPage(EmbSwBench& bench, int32_t address, const std::vector<uint8_t>& data, bool last)
{
    return bench.Send<KComCmd_ProgramFlash>([&](ProgramFlash& p) {
        p.setTarget(1);
        p.setErase(true);
        p.setAddress(address);
        p.SetData(data);
        p.setLast(last);
    });
}

// Type 0 reads and type 1 writes; mode 1 steps the address with each entry, mode 0 stays on it. A
// read also needs entries in data, since their number says how many values are wanted; their
// contents do not matter there.
uint32_t SendProbeAccess(EmbSwBench& bench, int32_t bank, int32_t index, int32_t addr, int32_t type,
                         int32_t mode, const std::vector<RegisterAccessData>& data)
{
    return bench.Send<KComCmd_ProbeRegisterAccess>([&](ProbeRegisterAccess& p) {
        p.setBank(bank);
        p.setIndex(index);
        p.setAddr(addr);
        p.setType(type);
        p.setMode(mode);
        for (const RegisterAccessData& d : data)
            p.AddData(d.getValue(), d.getMask());
    });
}

} // namespace

TEST(CmdHandler, GetSystemInfoDescribesTheScenariosProbe)
{
    struct Case
    {
        const char* name;
        SimScenario scenario;
    };
    const std::vector<Case> cases = {{"default", SimScenario::Default()},
                                     {"two units", SimScenario::TwoUnits()}};
    for (const Case& c : cases) {
        Running r(c.scenario);
        const uint32_t seqNr = r.bench.Send<KComCmd_GetSystemInfo>();
        const std::vector<ProbeMsg> answer = r.bench.Answer(seqNr);
        const ProbeMsg* info = Find(answer, "SystemInfo");
        // ASSERT guards the pointer and, further down, each list size before it is used as an
        // index bound, while EXPECT lets the remaining fields be compared after a mismatch.
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(answer.size(), 1u) << c.name;
        const SystemInfo& s = info->systemInfo;
        EXPECT_EQ(s.getSerialNumber(), "SIMPROBE00000001") << c.name;
        EXPECT_EQ(s.GetFpgaRevision(), c.scenario.fpgaRevision) << c.name;
        EXPECT_EQ(s.GetFpgaBuild(), c.scenario.fpgaBuild) << c.name;
        ASSERT_EQ(s.NrOfProbeUnitInfos(), c.scenario.units.size()) << c.name;
        for (std::size_t u = 0; u < c.scenario.units.size(); ++u) {
            const SimUnit& want = c.scenario.units[u];
            const ProbeUnitInfo& got = s.ProbeUnitInfoAt(u);
            // The scenario's figure is widened before the multiplication: 4194304 * 1024 is
            // 4294967296, which no longer fits in 32 bits.
            EXPECT_EQ(got.getMemory(), int64_t(want.memorySize) * 1024) << c.name;
            EXPECT_EQ(got.getNrOfCaptureUnits(), 16) << c.name;
            EXPECT_EQ(got.getMaxLineRate(), int64_t(want.maxLineRate) * 10) << c.name;
            EXPECT_TRUE(got.getFunctional()) << c.name;
            // The unit reports a single transceiver type, and it is compared with that of the
            // unit's first quad.
            EXPECT_EQ(got.getTransceiverType(), want.quads[0].transceiverType) << c.name;
            ASSERT_EQ(got.NrOfPhysicalCages(), want.cages.size()) << c.name;
            for (std::size_t k = 0; k < want.cages.size(); ++k) {
                EXPECT_EQ(got.PhysicalCageAt(k).getId(), want.cages[k].number) << c.name;
                EXPECT_EQ(got.PhysicalCageAt(k).getNrOfLanes(), want.cages[k].channels.size()) << c.name;
            }
            ASSERT_EQ(got.NrOfChannelGroups(), want.groups.size()) << c.name;
            for (std::size_t g = 0; g < want.groups.size(); ++g) {
                EXPECT_EQ(got.ChannelGroupAt(g).getName(), want.groups[g].name) << c.name;
                EXPECT_EQ(got.ChannelGroupAt(g).getIndexes(), want.groups[g].channelCodes) << c.name;
            }
        }
    }
}

// The refusal consists of two messages in a fixed order, first the reason and then the negative
// acknowledgement. The correct command after it shows that the refused one did not block the
// handler.
TEST(CmdHandler, HwUuidsRefusesMoreUuidsThanUnits)
{
    Running r;
    const uint32_t wrong = r.bench.Send<KComCmd_HwUuids>([](HwUuids& p) {
        p.setHwUnit(100);
        p.SetSubUnits({101, 102});
    });
    const std::vector<ProbeMsg> refused = r.bench.Answer(wrong);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].code, ProbeStatus::PlatformUuidCountMismatch);
    EXPECT_EQ(refused[0].text, "<PLATFORM>:: Number of UUID received does not match number of probe units. "
                               "(2 UUID's for 1 probe units)");
    EXPECT_EQ(refused[1].kind, "CmdAck");
    EXPECT_FALSE(refused[1].success);

    const uint32_t right = r.bench.Send<KComCmd_HwUuids>([](HwUuids& p) {
        p.setHwUnit(100);
        p.SetSubUnits({101});
    });
    const std::vector<ProbeMsg> taken = r.bench.Answer(right);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].success);
}

TEST(CmdHandler, ProbeRegisterWritesAndReadsRoundTripThroughKCom)
{
    struct Case
    {
        const char* name;
        int32_t bank;
        int32_t addr;
        uint16_t modelAddress;
    };
    // Bank 255 names the probe-unit area, as bank 1 does.
    const std::vector<Case> cases = {
        {"platform", 0, 0xB0, 0x00B0},
        {"probe unit", 1, 0x60, 0x0160},
        {"probe unit as 255", 255, 0x61, 0x0161},
        {"memory", 2, 0x10, 0x0310},
    };
    Running r;
    for (const Case& c : cases) {
        // Both entries go to the same address because the mode is 0. The first stores 0x1234, the
        // second replaces just the bits of mask 0xFF00 with 0xAB, which leaves 0xAB34.
        const uint32_t write =
            SendProbeAccess(r.bench, c.bank, 0, c.addr, 1, 0, {{0x1234, 0xFFFF}, {0xAB00, 0xFF00}});
        // Waiting for the absent answer also orders the test: the register is peeked after Answer
        // has returned, not while the write may still be under way.
        EXPECT_TRUE(r.bench.Answer(write).empty()) << c.name << ": a write has no answer";
        EXPECT_EQ(r.bench.Probe().Peek(c.modelAddress), 0xAB34) << c.name;

        const uint32_t read = SendProbeAccess(r.bench, c.bank, 0, c.addr, 0, 0, {{0, 0}});
        const std::vector<ProbeMsg> answer = r.bench.Answer(read);
        ASSERT_EQ(answer.size(), 1u) << c.name;
        ASSERT_EQ(answer[0].kind, "ProbeRegisterAccess") << c.name;
        const ProbeRegisterAccess& got = answer[0].probeAccess;
        // The reply repeats the bank as it was sent, so a request for 255 comes back as 255 and
        // not as the equivalent 1.
        EXPECT_EQ(got.getBank(), c.bank) << c.name;
        EXPECT_EQ(got.getAddr(), c.addr) << c.name;
        ASSERT_EQ(got.NrOfData(), 1u) << c.name;
        EXPECT_EQ(got.DataAt(0).getValue(), 0xAB34u) << c.name;
        EXPECT_EQ(got.DataAt(0).getMask(), 0xFFFFFFFFu) << c.name;
    }
}

TEST(CmdHandler, AProbeRegisterAccessOutsideTheProbesAreasIsRefused)
{
    struct Case
    {
        const char* name;
        int32_t bank;
        int32_t index;
        int32_t addr;
        int32_t type;
        int32_t mode;
        std::size_t entries;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"bank 3 read", 3, 0, 0x10, 0, 0, 1, ProbeStatus::MmrReadUnknownAddress},
        {"bank 256 write", 256, 0, 0x10, 1, 0, 1, ProbeStatus::MmrWriteUnknownAddress},
        {"unit the probe lacks", 1, 1, 0x10, 0, 0, 1, ProbeStatus::MmrReadUnknownAddress},
        {"negative unit", 2, -1, 0x10, 1, 0, 1, ProbeStatus::MmrWriteUnknownAddress},
        {"address beyond the area", 0, 0, 0x100, 0, 0, 1, ProbeStatus::MmrReadUnknownAddress},
        {"incrementing past the area", 1, 0, 0xFE, 0, 1, 3, ProbeStatus::MmrReadUnknownAddress},
    };
    Running r;
    // Bank 256 would turn into the valid bank 0 if it were cut to 8 bits. The incrementing read
    // would touch 0xFE, 0xFF and 0x100; the third lies outside the area, so the whole access is
    // refused, including the two addresses that fit.
    for (const Case& c : cases) {
        // The log is emptied for each case so that the check at the end sees the accesses of this
        // command alone. A partly executed incrementing read would appear there as 0x01FE, as unit
        // 0's area starts at 0x0100.
        r.bench.Probe().ClearLog();
        const uint32_t seqNr = SendProbeAccess(r.bench, c.bank, c.index, c.addr, c.type, c.mode,
                                               std::vector<RegisterAccessData>(c.entries, {0x55, 0xFFFF}));
        const std::vector<ProbeMsg> answer = r.bench.Answer(seqNr);
        ASSERT_EQ(answer.size(), 1u) << c.name;
        EXPECT_EQ(answer[0].kind, "Generic") << c.name;
        EXPECT_EQ(answer[0].code, c.code) << c.name;
        // Nothing but the loop's event polls and the fence read of Answer
        // itself reached the model.
        for (const SimProbe::Access& a : r.bench.Probe().Log())
            EXPECT_TRUE(!a.write && (a.address == 0xF0 || a.address == 0xF1 || a.address == 0xFF))
                << c.name << ": access to " << a.address;
    }
}

// A probe register access whose register path fails, read or write: the failure goes back with
// the command (the server sends it with the command's sequence number), no register-access reply
// carries values that are none of the registers', and the access queued behind it is dropped.
// The queue serves the next command as before.
TEST(CmdHandler, AProbeRegisterAccessWhoseRegisterPathFailsIsReportedAsAFailure)
{
    Direct d;
    ASSERT_EQ(d.init, 0);
    ProbeRig& rig = d.rig;
    RegAccessQueue& queue = d.queue;
    CmdHandler& handler = d.handler;
    rig.probe.Poke(0x0160, 0x1234);
    // Takes out whatever the initialisation has sent, so that the later checks of Sent see just
    // what the accesses produce.
    rig.Sent();

    // Builds a read of one register at 0x60 of unit 0, which is model address 0x0160. A new object
    // is needed for each use because Push takes over ownership.
    auto readOf = [](int32_t seqNr) {
        auto access = std::make_unique<ProbeRegAccess>();
        access->setSeqNr(seqNr);
        access->setBank(1);
        access->setUnitIndex(0);
        access->setAddress(0x60);
        access->setType(0);
        access->Resize(1);
        return access;
    };
    struct Case
    {
        const char* name;
        int32_t type;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"read", 0, "Read access from bank[1].unit[0].register[0x0060] failed !"},
        {"write", 1, "Write access to bank[1].unit[0].register[0x0060] failed !"},
    };
    for (const Case& c : cases) {
        // Just the direction under test is broken, so the failure has to come from the access
        // itself and not from some other register traffic.
        SimProbe::Faults faults;
        faults.readsFail = c.type == 0;
        faults.writesFail = c.type == 1;
        rig.probe.SetFaults(faults);

        auto failing = readOf(40);
        if (c.type == 1) {
            failing->setType(1);
            // The entry that readOf made is removed first; otherwise the write would carry two
            // entries instead of the one added here.
            failing->Resize(0);
            failing->AddEntry(0x5678, 0xFFFF);
        }
        queue.Push(std::move(failing));
        // This access waits behind the failing one. Seeing the queue empty and nothing sent
        // afterwards shows that it was discarded and not merely postponed.
        queue.Push(readOf(41));
        const VelResStd result = queue.Run();
        EXPECT_TRUE(result.HasCritical()) << c.name;
        // The register layer reports its failure first, and the queue then adds the text that
        // names bank, unit and register.
        ASSERT_EQ(result.MsgCount(), 2u) << c.name;
        EXPECT_EQ(result.Msg(0).code, ProbeStatus::PlatformMmrAccessFailed) << c.name;
        EXPECT_EQ(result.Msg(1).text, c.text) << c.name;
        EXPECT_EQ(queue.Size(), 0u) << c.name;
        EXPECT_TRUE(rig.Sent().empty()) << c.name << ": no reply, neither for the access behind it";

        // The command handler's result holds the failure, which the decoder sends as the
        // command's answer.
        ProbeRegisterAccess request;
        request.setSeqNr(42);
        request.setBank(1);
        request.setAddr(0x60);
        request.setType(c.type);
        request.ResizeData(1);
        const KComResult answered = handler.ProbeRegisterAccess(request);
        EXPECT_TRUE(answered.IsCritical()) << c.name;
        ASSERT_FALSE(answered.entries.empty()) << c.name;
        EXPECT_EQ(answered.entries[0].code, ProbeStatus::PlatformMmrAccessFailed) << c.name;
        EXPECT_TRUE(rig.Sent().empty()) << c.name;

        // With the faults gone, the same queue object must deliver a reply again, so neither the
        // failure nor the dropped access may leave anything behind in it.
        rig.probe.SetFaults(SimProbe::Faults());
        queue.Push(readOf(43));
        EXPECT_FALSE(queue.Run().HasCritical()) << c.name;
        const std::vector<Seen> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].kind, "other") << c.name << ": the register-access reply";
    }
    EXPECT_EQ(rig.probe.Peek(0x0160), 0x1234) << "the failed write changed nothing";
}

TEST(CmdHandler, ACommandAfterAUnitRegisterAccessInTheSameFrameStillReadsThePlatform)
{
    Running r;
    r.bench.Probe().Poke(0x01FF, 0x5A5A); // the unit area's 0xFF, which a stale window would read
    BsonWriter burst;
    // Builds one command document with its id and sequence number, lets body add the payload to
    // the same document, and appends it to the burst. The finished frame nests as burst, then cmd,
    // then these fields.
    auto addCmd = [&](const char* key, int32_t id, uint32_t seqNr, auto&& body) {
        BsonWriter cmd;
        cmd.AppendInt32("id", id);
        cmd.AppendInt32("seqNr", static_cast<int32_t>(seqNr));
        body(cmd);
        burst.AppendDocument(key, kBsonDocument, cmd);
    };
    // The order matters: this read of unit 0 moves the register window to the unit area, and the
    // system info request that follows must move it back before it reads the FPGA revision.
    addCmd("cmd", kKComCmdProbeRegisterAccess, 900, [](BsonWriter& w) {
        ProbeRegisterAccess p;
        p.setBank(1);
        p.setAddr(0x60);
        p.ResizeData(1);
        p.Encode(w);
    });
    addCmd("cmd", kKComCmdGetSystemInfo, 901, [](BsonWriter& w) { SystemInfoReq().Encode(w); });
    BsonWriter frame;
    frame.AppendDocument("burst", kBsonDocument, burst);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    frame.GetBuffer(&bytes, &length);
    r.bench.Cmds().SendFrame(std::vector<uint8_t>(bytes, bytes + length));

    // Waiting by sequence number 901 skips the reply to the register access, which carries 900.
    const std::optional<ProbeMsg> info = r.bench.Msgs().WaitFor("SystemInfo", 901u);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->systemInfo.GetFpgaRevision(), SimScenario::Default().fpgaRevision);
}

TEST(CmdHandler, ProgramFlashWritesTheImageAndAnswersItsLastPage)
{
    Running r;
    const std::vector<std::vector<uint8_t>> pages = {Page(1), Page(2), Page(3)};
    const uint32_t first = SendPage(r.bench, 0, pages[0], false);
    const uint32_t second = SendPage(r.bench, 256, pages[1], false);
    const uint32_t last = SendPage(r.bench, 512, pages[2], true);
    const std::vector<ProbeMsg> answer = r.bench.Answer(last);
    // These checks come after the answer to the last page. Made earlier, they would pass simply
    // because the first two pages had not been handled yet.
    EXPECT_TRUE(r.bench.Msgs().WithSeqNr(first).empty());
    EXPECT_TRUE(r.bench.Msgs().WithSeqNr(second).empty());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].kind, "ProgramFlash");
    EXPECT_TRUE(answer[0].success);
    // The three pages are compared after the last one is written. Each page was sent with the
    // erase flag set, so this also shows that a later page does not wipe an earlier one.
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(r.bench.Probe().FlashBytes(static_cast<uint32_t>(256 * i), 256), pages[i]) << "page " << i;
}

// A failure is reported twice: an error message gives the reason, and the usual ProgramFlash reply
// closes the command with success false, so a sender waiting for that reply is not left hanging.
TEST(CmdHandler, ProgramFlashFailuresEndInSuccessFalse)
{
    {
        Running r;
        SimFlash::Faults faults;
        faults.verifyFails = true;
        r.bench.Probe().SetFlashFaults(faults);
        const uint32_t last = SendPage(r.bench, 0, Page(9), true);
        const std::vector<ProbeMsg> answer = r.bench.Answer(last);
        // The number of messages is left open here; the first one has to be the cause and the last
        // one the closing reply.
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(ProbeMsgLog::Codes(answer).front(), ProbeStatus::FlashReadbackMismatch);
        EXPECT_EQ(answer.back().kind, "ProgramFlash");
        EXPECT_FALSE(answer.back().success);
    }
    {
        // A density the driver has no size for: the device stays unidentified.
        SimScenario scenario = SimScenario::Default();
        // The scenario is changed before Running is built from it, as the software identifies the
        // flash from what the model reports.
        scenario.flash[0].density = 0x38;
        Running r(scenario);
        const uint32_t last = SendPage(r.bench, 0, Page(9), true);
        const std::vector<ProbeMsg> answer = r.bench.Answer(last);
        ASSERT_EQ(answer.size(), 2u);
        EXPECT_EQ(answer[0].code, ProbeStatus::FlashNotReady);
        EXPECT_EQ(answer[1].kind, "ProgramFlash");
        EXPECT_FALSE(answer[1].success);
        // Page(9) starts with 9, so a first byte of 0xFF, the erased state of flash, shows that
        // nothing was programmed.
        EXPECT_EQ(r.bench.Probe().FlashBytes(0, 1)[0], 0xFF);
    }
}

TEST(CmdHandler, UnitMemoryAllocationIsAcknowledgedAndAnUnknownUnitIsRefused)
{
    Running r;
    auto allocate = [&](int32_t unit) {
        return r.bench.Send<KComCmd_MemoryAllocation>([unit](MemoryAllocation& p) {
            p.setType(0);
            p.setUnitIndex(unit);
            p.AddMemorySegment(MemorySegment(4, 11));
            p.AddMemorySegment(MemorySegment(8, 12));
        });
    };
    // One message is enough for a successful allocation. The failing one below yields two, the
    // reason followed by the negative acknowledgement, since the default probe has a single unit
    // and index 3 names none.
    const std::vector<ProbeMsg> known = r.bench.Answer(allocate(0));
    ASSERT_EQ(known.size(), 1u);
    EXPECT_TRUE(known[0].success);

    const std::vector<ProbeMsg> unknown = r.bench.Answer(allocate(3));
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].code, ProbeStatus::LinkIndexNotFound);
    EXPECT_FALSE(unknown[1].success);
}

// Sizes and starts are in MiB, and a segment starts where the one before it in the request ends.
// Direct is used because the resulting table is read from the platform, not from an answer.
TEST(CmdHandler, UnitMemorySegmentsFollowEachOtherFromTheUnitsBase)
{
    Direct d(SimScenario::TwoUnits());
    ASSERT_EQ(d.init, 0);
    Platform& platform = d.platform;
    CmdHandler& handler = d.handler;

    struct Case
    {
        uint8_t unit;
        uint32_t base; // MiB
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 1024}}) {
        MemoryAllocation request;
        request.setUnitIndex(c.unit);
        request.AddMemorySegment(MemorySegment(4, 11));
        request.AddMemorySegment(MemorySegment(8, 12));
        request.AddMemorySegment(MemorySegment(2, 11)); // replaces the first record of 11
        EXPECT_TRUE(handler.AllocateUnitMemory(request).entries.empty());
        const Unit& unit = platform.Units().At(c.unit);
        ASSERT_NE(unit.FindMemorySegment(12), nullptr);
        EXPECT_EQ(unit.FindMemorySegment(12)->start, c.base + 4);
        EXPECT_EQ(unit.FindMemorySegment(12)->size, 8u);
        ASSERT_NE(unit.FindMemorySegment(11), nullptr);
        // The replaced record keeps its place in the count: 4 for the first 11 and 8 for 12 put
        // the second 11 at 12. In unit 1 this gives 1024 + 12 = 1036.
        EXPECT_EQ(unit.FindMemorySegment(11)->start, c.base + 12);
        EXPECT_EQ(unit.FindMemorySegment(11)->size, 2u);
    }
    // A new request replaces the unit's whole table and does not extend it, so 13 starts at 0
    // again and not behind the 14 MiB handed out before.
    MemoryAllocation replaced;
    replaced.setUnitIndex(0);
    replaced.AddMemorySegment(MemorySegment(16, 13));
    handler.AllocateUnitMemory(replaced);
    EXPECT_EQ(platform.Units().At(0).FindMemorySegment(11), nullptr) << "the previous table is gone";
    EXPECT_EQ(platform.Units().At(0).FindMemorySegment(13)->start, 0u);
}

// Asking about a link that does not exist is no error: the answer is a single message of the
// normal IpInfo kind.
TEST(CmdHandler, IpInfoOfAnUnknownLinkIsTheEmptyIdentity)
{
    Running r;
    const uint32_t seqNr = r.bench.Send<KComCmd_IpInfoReq>([](IpInfoReq& p) { p.setUuid(5); });
    const std::vector<ProbeMsg> answer = r.bench.Answer(seqNr);
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(answer[0].kind, "IpInfo");
    EXPECT_EQ(answer[0].ipInfo.getIpUuid(), "");
    EXPECT_EQ(answer[0].ipInfo.GetEcoId(), 0);
}

TEST(CmdHandler, IpRegisterAccessToAnUnknownLinkIsDiscarded)
{
    Running r;
    const uint32_t seqNr = r.bench.Send<KComCmd_IpRegisterAccess>([](IpRegisterAccess& p) {
        p.setLink(7);
        p.setAddr(3);
        p.ResizeData(1);
    });
    const std::vector<ProbeMsg> answer = r.bench.Answer(seqNr);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].code, ProbeStatus::IpAccessUnknownLink);
    EXPECT_EQ(answer[0].uuid, 7);
    EXPECT_EQ(answer[0].text,
              "<IPACCESS>:: Access Discarded. Access requested to an unknown link ID. (LinkId=7)");
    // The access is refused before it reaches the mailbox, so the IP side has seen no request at
    // all.
    EXPECT_TRUE(r.bench.Ip().Requests().empty());
}

TEST(CmdHandler, LedAndSendDebugPrintOneLineEachAndAnswerNothing)
{
    Running r;
    // Capturing starts after Running has finished its start, which keeps the start-up output out
    // of the compared text.
    testing::internal::CaptureStdout();
    r.bench.Cmds().SendLed(41, true);
    // The text holds printf conversions on purpose. Used as a format string, it would make printf
    // look for arguments that do not exist; the expected output is the text unchanged.
    r.bench.Cmds().SendDebug(42, "%s%n 100%");
    // Neither command has an answer to wait for, so Settle gives the loop time to handle both
    // before the capture ends.
    r.bench.Settle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CmdHandler::Led, seqNr=41, enable=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CmdHandler::SendDebug, seqNr=42, cmd=%s%n 100%\n"), std::string::npos) << out;
    EXPECT_TRUE(r.bench.Msgs().WithSeqNr(41).empty());
    EXPECT_TRUE(r.bench.Msgs().WithSeqNr(42).empty());
}

TEST(CmdHandler, DataAndTriggerAnswersTheRangesOrRefusesAnUnknownIpType)
{
    Running r;
    const uint32_t good = r.bench.Send<KComCmd_DataAndTrigger>([](DataAndTriggerReq& p) {
        p.setIpType(IpType::ExtendedWidth);
        p.SetInit(true);
        p.setSampleWidth(16);
        p.setProbeMemorySize(1024);
    });
    const std::vector<ProbeMsg> reply = r.bench.Answer(good);
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].kind, "DataAndTrigger");
    EXPECT_EQ(reply[0].dataAndTrigger.getNrOfCapturesRange(), KComRange(1, 130560));

    const uint32_t bad = r.bench.Send<KComCmd_DataAndTrigger>([](DataAndTriggerReq& p) {
        // The cast makes a value that the handler does not accept, which gets past the compiler
        // and has to be caught at run time.
        p.setIpType(static_cast<IpType>(3));
        p.setSampleWidth(16);
    });
    const std::vector<ProbeMsg> refused = r.bench.Answer(bad);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, ProbeStatus::CaptureUnknownIpType);
    const std::string tail = "unknown IP type (value=3).)";
    // Just the end of the text is compared, so the check depends on the reported value 3 and not
    // on the wording in front of it.
    EXPECT_EQ(refused[0].text.substr(refused[0].text.size() - tail.size()), tail);
}
