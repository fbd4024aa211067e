/*
 * Sends commands and messages through an encoder and checks what the receiving handler recorded,
 * so a field that is lost, swapped or cut on the way fails a test. Commands go through a ProbeSide
 * and messages through a HostSide; both record calls in order, and a record can be read as soon as
 * Encode returns. Most payloads are compared as encoded bytes, taken once before sending and once
 * from the handler's record. CreateLink is compared field by field instead, because its register
 * counts are meant to arrive changed. The values are chosen to expose narrowing, sign errors and
 * mixed-up fields.
 */
#include "DecoderFixtures.h"
#include "kcom/KComCommands.h"

#include <gtest/gtest.h>

namespace {

// Builds, encodes and destroys one command in one scope, as every builder does,
// and returns the handler's record of it.
template <class Cmd, class Fill> RecordingCmdHandler::Call SendCmd(ProbeSide& probe, Fill&& fill, Bytes* sent)
{
    // The command lives only until this function returns, so the result must come from the
    // handler's record and never point into the command.
    Cmd cmd;
    fill(cmd.Payload());
    *sent = PayloadBytes(cmd.Payload());
    // The count is taken first because a probe may already hold earlier calls; exactly one more
    // must be there afterwards. A command that is dropped or delivered twice fails here.
    const size_t before = probe.handler.calls.size();
    probe.encoder.Encode(cmd);
    EXPECT_EQ(probe.lastStatus, KComDecodeStatus::Ok);
    EXPECT_EQ(probe.handler.calls.size(), before + 1);
    // EXPECT does not leave the function, so this line also runs when nothing arrived. back() on
    // an empty vector is undefined, hence the default Call, which then fails the caller's
    // comparison of op.
    return probe.handler.calls.empty() ? RecordingCmdHandler::Call() : probe.handler.calls.back();
}

// Runs one command through its own new probe, then compares the operation's name and the payload
// bytes. Cmd must have a Payload() that fill accepts. The bytes are compared as hex text so that a
// failure shows both sides in readable form, and op is added because many commands share this
// line.
template <class Cmd, class Fill> void ExpectRoundTrip(const char* op, Fill&& fill)
{
    ProbeSide probe;
    Bytes sent;
    const RecordingCmdHandler::Call call = SendCmd<Cmd>(probe, fill, &sent);
    EXPECT_EQ(call.op, op);
    EXPECT_EQ(ToHex(call.payload), ToHex(sent)) << op;
}

// Builds a configuration that reaches deep into the nested settings: a trigger equation with a
// value, a qualification equation left at its defaults, and the capture control block. Numbers
// that sit side by side mostly differ, so that two swapped fields change the encoded bytes.
CaptureUnitConfig SampleConfig()
{
    CaptureUnitConfig c;
    c.setUuid(31);
    c.setIpType(IpType::ExtendedWidth);
    c.setNrOfCaptureUnits(2);
    c.setNrOfTriggerUnits(3);
    c.setTriggerUnitType(4);
    c.setCounterWidth(16);
    c.SetStorageQualification(true);
    c.setFifoDepth(1024);
    c.SetIndex(1);
    c.setNrProbes(12);
    c.setNrTriggers(2);
    c.setLinkId(77);
    c.getDataGroupSettings().setNrOfDataGroups(1);
    c.getDataGroupSettings().setIndex(0);
    // A reference into c, as is cc below, so that the edits land in the configuration that is
    // returned.
    TriggerEquation& trig = c.getDataGroupSettings().getTriggerSettings().getTriggerEquation();
    auto eq = std::make_unique<SignalEquation>();
    eq->SetProbeCfg(ProbeCfg(4, 4));
    SignalEquationValue v;
    // The width is set before the events, and both event positions, 0 and 2, lie within its 4
    // places. Positions 1 and 3 keep their default, which gives a mix of set and unset places.
    v.SetWidth(4);
    v.SetEvent(0, kEvent0);
    v.SetEvent(2, kEventR);
    eq->CopyValue1(v);
    eq->setOperation(3);
    // Ownership of the equation passes to the list here, so eq must be filled completely before
    // this line and not used after it.
    trig.getAndEquation().AddSignalEquation(std::move(eq));
    trig.getAndEquation().getOtherCaptureUnits().setUse(1);
    trig.getOutputEquation().setCombineWithAnd(true);
    // An equation with nothing set: the defaults have to survive the trip as well.
    c.getDataGroupSettings()
        .getTriggerSettings()
        .GetQualificationEquation()
        .getOrEquation()
        .AddSignalEquation(std::make_unique<SignalEquation>());
    CaptureControlSettings& cc = c.GetCaptureControlSettings();
    cc.setTransferMode(2);
    cc.setNrOfCaptures(3);
    // 2^33 is 8589934592, which needs more than 32 bits; a field narrowed to 32 bits would arrive
    // as 0.
    cc.setSamplesPerCapture(1LL << 33);
    cc.setTriggerPosition(100);
    cc.SetTriggerCounterEnable(true);
    cc.setTriggerCounterValue(5);
    cc.setQualificationCounterEnable(true);
    cc.setQualificationCounterValue(6);
    // The largest unsigned 32-bit value, which would turn into -1 if it were read as signed and
    // then widened.
    cc.SetTriggerDelay(0xFFFFFFFFu);
    cc.setEnableLostTrigger(true);
    cc.setEnableTimestamp(true);
    cc.setProbeFifoIndex(9);
    return c;
}

} // namespace

// Gives each command a payload of its own and names the handler operation it must reach. A new
// command needs a line here with values that differ from the defaults, since a lost field that
// equals its default would not show.
TEST(KComRoundTrip, EveryCommandReachesItsHandlerOperationUnchanged)
{
    // A negative id checks that the sign is kept.
    ExpectRoundTrip<KComCmd_DeleteLink>("DeleteLink", [](DeleteLink& p) { p.setUuid(-5); });
    ExpectRoundTrip<KComCmd_CaptureConfig>("CaptureConfig", [](CaptureUnitConfig& p) { p = SampleConfig(); });
    // Two ids rather than one, so that both the length of the list and its order matter.
    ExpectRoundTrip<KComCmd_CaptureRun>("CaptureRun", [](CaptureUnitRun& p) {
        p.setAction(4);
        p.AddUuid(8);
        p.AddUuid(9);
    });
    ExpectRoundTrip<KComCmd_CaptureStateReq>("CaptureStateReq", [](CaptureStateReq& p) { p.setUuid(3); });
    ExpectRoundTrip<KComCmd_DeleteCapture>("DeleteCapture", [](DeleteCapture& p) { p.setUuid(4); });
    ExpectRoundTrip<KComCmd_DataAndTrigger>("DataAndTrigger", [](DataAndTriggerReq& p) {
        p.setSampleWidth(64);
        p.setIpMemorySize(4096);
        p.setProbeMemorySize(512);
        p.SetInit(true);
        p.setTransferType(1);
        p.setTransferTypeChanged(true);
        p.setNrOfCaptures(2);
        p.setNrOfCapturesChanged(true);
        // 2^35 is 34359738368, again beyond 32 bits.
        p.setSamplesPerCapture(1LL << 35);
        p.setTriggerPosition(10);
        p.setTriggerPositionChanged(true);
        p.setIpType(IpType::ExtendedWidth);
    });
    ExpectRoundTrip<KComCmd_ProbeRegisterAccess>("ProbeRegisterAccess", [](ProbeRegisterAccess& p) {
        p.setBank(255);
        p.setIndex(1);
        p.setType(1);
        p.setMode(1);
        p.setAddr(0x20);
        // Both values have their top bit set, and the two halves of the pair differ, so sign
        // errors and a swapped pair would both be seen. The second pair checks that the entries
        // stay in order.
        p.AddData(0x80000000u, 0xFFFFFFFFu);
        p.AddData(1, 2);
    });
    ExpectRoundTrip<KComCmd_IpRegisterAccess>("IpRegisterAccess", [](IpRegisterAccess& p) {
        p.setLink(12);
        p.setAddr(0x300);
        // Makes one entry without giving it values, unlike the AddData calls above.
        p.ResizeData(1);
    });
    // The same command class serves two handler operations. With type 1 it must arrive as
    // AllocateLinkMemory; the next case leaves the type at its default and must arrive as
    // AllocateUnitMemory.
    ExpectRoundTrip<KComCmd_MemoryAllocation>("AllocateLinkMemory", [](MemoryAllocation& p) {
        p.setType(1);
        p.setUnitIndex(40);
        p.AddMemorySegment(MemorySegment(4, 100));
        p.AddMemorySegment(MemorySegment(8, 101));
    });
    ExpectRoundTrip<KComCmd_MemoryAllocation>("AllocateUnitMemory", [](MemoryAllocation& p) {
        p.setUnitIndex(1);
        p.AddMemorySegment(MemorySegment(16, 7));
    });
    ExpectRoundTrip<KComCmd_HwUuids>("HwUuids", [](HwUuids& p) {
        p.setHwUnit(500);
        p.SetSubUnits({501, 502});
    });
    ExpectRoundTrip<KComCmd_IpInfoReq>("IpInfoReq", [](IpInfoReq& p) { p.setUuid(6); });
    ExpectRoundTrip<KComCmd_DiagnosticMode>("DiagnosticMode", [](DiagnosticMode& p) {
        p.setUuid(6);
        p.SetMode(1);
    });
    ExpectRoundTrip<KComCmd_EyeScanReq>("EyeScanReq", [](EyeScanReq& p) {
        p.setUuid(2);
        auto cfg = std::make_unique<EyeScanConfig>();
        cfg->setChId(5);
        cfg->setScanType(1);
        p.AddConfig(std::move(cfg));
        p.setStart(true);
    });
    ExpectRoundTrip<KComCmd_IbertCmd>("IbertCmd", [](IbertCmd& p) {
        p.setUuid(2);
        p.setStart(true);
        p.SetReset(true);
        auto cfg = std::make_unique<IbertConfig>();
        cfg->setChId(3);
        cfg->setPrbsType(4);
        cfg->setTxDiffCtrl(800);
        cfg->setDfeEnable(false);
        cfg->setRxInvPolarity(true);
        cfg->setTxInjectError(true);
        p.AddConfig(std::move(cfg));
    });
    ExpectRoundTrip<KComCmd_IbertStateReq>("IbertStateReq", [](IbertStateReq& p) { p.setUuid(2); });
    ExpectRoundTrip<KComCmd_ProgramFlash>("ProgramFlash", [](ProgramFlash& p) {
        p.setTarget(2);
        p.setErase(true);
        p.setAddress(0x100);
        // A block of 256 bytes, one more than a single length byte could count.
        p.SetData(std::vector<uint8_t>(256, 0xA5));
        p.setLast(true);
    });

    // This command is sent without a payload to fill or compare, so it does not go through
    // ExpectRoundTrip; only its arrival and name are checked.
    ProbeSide probe;
    {
        KComCmd_GetSystemInfo cmd;
        probe.encoder.Encode(cmd);
    }
    // ASSERT rather than EXPECT, because the next line indexes the first call.
    ASSERT_EQ(probe.handler.calls.size(), 1u);
    EXPECT_EQ(probe.handler.calls[0].op, "GetSystemInfo");
}

// Checks that the register lists are set with a count of 16-bit words and arrive with a count of
// entries, while the words themselves stay as they were. An entry takes three words: 12 words
// arrive as 4 entries, and 3 words as 1.
TEST(KComRoundTrip, CreateLinkArrivesWithItsRegisterListsCountedInEntries)
{
    ProbeSide probe;
    DrpConfig qpll; // as resource management builds it: count in 16-bit words
    // Four groups of three words. The first words of the groups run from 0x10 to 0x13, so a lost
    // or moved group would be noticed.
    qpll.setWords({0x10, 0x1234, 0xFFFF, 0x11, 0x5678, 0x00FF, 0x12, 1, 1, 0x13, 2, 3});
    qpll.setCount(12);
    // One negative and one positive value, so that both the sign and the index are checked.
    qpll.setSdm(0, -7);
    qpll.setSdm(1, 9);
    DrpConfig channel;
    channel.setWords({0x20, 0xAAAA, 0xF0F0});
    channel.setCount(3);
    channel.setSdm(0, 1);
    channel.setSdm(1, 2);
    Bytes sent;
    // The returned record is not used and sent is not compared; SendCmd still checks the status
    // and that exactly one call arrived.
    SendCmd<KComCmd_CreateLink>(
        probe,
        [&](CreateLink& p) {
            p.setUuid(17);
            // Both rates are above 4294967295, the 32-bit limit, and they differ so that a swap of
            // the two directions shows.
            p.setTxRate(10312500000LL);
            p.setRxRate(25781250000LL);
            p.setUnit(1);
            p.setChannelGroupIndex(2);
            p.SetChannels({4, 5, 6, 7});
            p.setMaxCaptureFifo(3);
            p.SetMemorySegments({MemorySegment(64, 900), MemorySegment(32, 901)});
            p.SetQpllDrpConfig(qpll);
            p.setChannelDrpConfig(channel);
            p.setEqualisationMode(0);
            p.SetIpType(IpType::ExtendedWidth);
        },
        &sent);
    // The command is already destroyed here. This refers to the link kept in the handler, which is
    // valid as long as probe lives.
    const CreateLink& got = probe.handler.lastCreateLink;
    EXPECT_EQ(got.getUuid(), 17);
    EXPECT_EQ(got.getTxRate(), 10312500000LL);
    EXPECT_EQ(got.getRxRate(), 25781250000LL);
    EXPECT_EQ(got.getUnit(), 1);
    EXPECT_EQ(got.getChannelGroupIndex(), 2);
    EXPECT_EQ(got.getChannels(), (std::vector<int32_t>{4, 5, 6, 7}));
    EXPECT_EQ(got.getMaxCaptureFifo(), 3);
    EXPECT_EQ(got.GetMemorySegments(),
              (std::vector<MemorySegment>{MemorySegment(64, 900), MemorySegment(32, 901)}));
    // Stops the test before the lines below dereference a null pointer; the channel configuration
    // gets the same guard.
    ASSERT_NE(got.getQpllDrpConfig(), nullptr);
    EXPECT_EQ(got.getQpllDrpConfig()->getCount(), 4);
    EXPECT_EQ(got.getQpllDrpConfig()->getWords(), qpll.getWords());
    EXPECT_EQ(got.getQpllDrpConfig()->getSdm(0), -7);
    EXPECT_EQ(got.getQpllDrpConfig()->getSdm(1), 9);
    ASSERT_NE(got.getChannelDrpConfig(), nullptr);
    EXPECT_EQ(got.getChannelDrpConfig()->getCount(), 1);
    EXPECT_EQ(got.getChannelDrpConfig()->getWords(), channel.getWords());
    EXPECT_EQ(got.getChannelDrpConfig()->getSdm(0), 1);
    EXPECT_EQ(got.getChannelDrpConfig()->getSdm(1), 2);
    EXPECT_EQ(got.getEqualisationMode(), 0);
    EXPECT_EQ(got.getIpType(), IpType::ExtendedWidth);
}

// Sends fourteen messages to one host and checks them together at the end. The order of sending
// fixes the index of each record in host.calls, so a message added in between shifts the indexes
// used below.
TEST(KComRoundTrip, EveryMessageReachesItsMsgHandlerOperation)
{
    HostSide host;
    // The first five messages, up to Led, are encoded directly and take the indexes 0 to 4. Their
    // contents are checked through the recorded numbers and the text in extra.
    KComMsg_Generic generic;
    generic.setSequenceNr(0xFFFFFFFFu);
    generic.setUuid(-1);
    generic.setType(StatusSeverity::Critical);
    // The top bit is set, so the code becomes the negative number -267321338 when held as int32_t.
    generic.setCode(static_cast<int32_t>(0xF0110006u));
    generic.setText("t");
    host.encoder.Encode(generic);
    KComMsg_CmdAck ack;
    ack.setSequenceNr(2);
    ack.setUuid(3);
    ack.setSuccess(true);
    host.encoder.Encode(ack);
    KComMsg_CmdAckValue ackValue;
    ackValue.setSequenceNr(4);
    // Success is left unset, which is why extra is expected to begin with 0.
    ackValue.setValue(-2);
    host.encoder.Encode(ackValue);
    KComMsg_IpInfo ip;
    ip.setSequenceNr(5);
    ip.Payload().setIpUuid("0123456789ABCDEF0123456789abcdef");
    ip.Payload().setEcoId(0x1234);
    host.encoder.Encode(ip);
    // Built from its id alone, with no further field set.
    KComMsg led(kKComMsgLed);
    host.encoder.Encode(led);

    // Payload messages: what arrives encodes to what was sent.
    std::vector<Bytes> sent;
    // Sets the header fields, keeps the payload's bytes and sends the message. Since each use adds
    // one element to sent and one record to the host, sent[i] belongs to host.calls[5 + i]; a
    // message without an entry in sent must not be sent between these.
    auto send = [&](auto& msg, uint32_t seq, int32_t uuid) {
        msg.setSequenceNr(seq);
        msg.setUuid(uuid);
        sent.push_back(PayloadBytes(msg.Payload()));
        host.encoder.Encode(msg);
    };
    KComMsg_CaptureState state;
    state.Payload().setState(static_cast<KComCaptureState>(-3)); // any number of the wire
    state.Payload().setCaptureNr(1LL << 40);
    state.Payload().setOverflow(true);
    send(state, 6, 60);
    KComMsg_DataAndTrigger dat;
    dat.Payload().setNrOfCapturesRange({1, 2047});
    dat.Payload().setNrOfCaptures(5);
    // The upper end is the largest unsigned 64-bit value, which a signed or narrower field could
    // not hold.
    dat.Payload().setSamplesPerCaptureRange({64, UINT64_MAX});
    dat.Payload().setSamplesPerCaptureList({32, 64, 128});
    dat.Payload().setSamplesPerCapture(64);
    dat.Payload().setTriggerPositionRange({0, 63});
    dat.Payload().SetTriggerPosition(1);
    send(dat, 7, 70);
    KComMsg_ProbeRegisterAccess pra;
    pra.Payload().setBank(1);
    pra.Payload().AddData(0xDEADBEEFu, 0);
    send(pra, 8, 0);
    KComMsg_IpRegisterAccess ira;
    ira.Payload().setLink(3);
    ira.Payload().AddData(7, 0);
    send(ira, 9, 0);
    KComMsg_SystemInfo sys;
    {
        auto unit = std::make_unique<ProbeUnitInfo>();
        unit->setMemory(4096);
        unit->setNrOfCaptureUnits(16);
        unit->setMaxLineRate(28000000000LL);
        unit->SetFunctional(true);
        unit->SetStatusMessage("Unit not initialised.");
        unit->AddPhysicalCage(std::make_unique<PhysicalCage>(1, 4));
        unit->setTransceiverType(2);
        ChannelGroup group;
        group.setName("G0");
        group.setIndexes({4, 5, 6, 7});
        unit->AddChannelGroup(group);
        // The unit is handed over here, so its cage and channel group have to be added before this
        // line.
        sys.Payload().AddProbeUnitInfo(std::move(unit));
        sys.Payload().setSerialNumber("0123456789ABCDEF");
        sys.Payload().setFpgaRevision(0x0102);
        sys.Payload().setFpgaBuild(0xC123);
    }
    send(sys, 10, 0);
    KComMsg_EyeScanStarted started;
    {
        auto cfg = std::make_unique<EyeScanStartedConfig>();
        cfg->setChId(1);
        cfg->setXSteps(64);
        cfg->setYSteps(32);
        started.Payload().setUuid(4);
        started.Payload().AddConfig(std::move(cfg));
    }
    send(started, 11, 0);
    KComMsg_EyeScanValue values;
    {
        auto point = std::make_unique<EyeScanPoint>();
        point->setChId(1);
        // A negative position next to a positive one, and below a value of 2^33, cover sign and
        // width in one point.
        point->setXPos(-3);
        point->setYPos(2);
        point->setValue(1LL << 33);
        point->setLast(true);
        values.Payload().setUuid(4);
        values.Payload().AddValue(std::move(point));
    }
    send(values, 12, 0);
    KComMsg_IbertState ibert;
    {
        auto stats = std::make_unique<IbertChannelStats>();
        stats->setChId(2);
        stats->setLocked(true);
        stats->setBits(1LL << 40);
        stats->setErrors(3);
        ibert.Payload().setUuid(5);
        ibert.Payload().AddChannelStats(std::move(stats));
    }
    send(ibert, 13, 50);
    KComMsg_ProgramFlash flash;
    ProgramFlashReply ok;
    ok.setSuccess(true);
    flash.SetProgramFlashReply(ok);
    send(flash, 14, 0);

    const std::vector<std::string> ops = {
        "Generic",        "CmdAck",         "CmdAckValue",         "IpInfo",           "Led",
        "CaptureState",   "DataAndTrigger", "ProbeRegisterAccess", "IpRegisterAccess", "SystemInfo",
        "EyeScanStarted", "EyeScanValue",   "IbertState",          "ProgramFlash"};
    // Must stop the test when the numbers differ, because the checks below index host.calls up to
    // 13.
    ASSERT_EQ(host.calls.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i)
        EXPECT_EQ(host.calls[i].op, ops[i]);
    EXPECT_EQ(host.calls[0].seqNr, 0xFFFFFFFFu);
    EXPECT_EQ(host.calls[0].uuid, -1);
    // extra joins the severity, the code and the text with blanks, which gives "4 -267321338 t".
    EXPECT_EQ(host.calls[0].extra, "4 " + std::to_string(static_cast<int32_t>(0xF0110006u)) + " t");
    EXPECT_EQ(host.calls[1].extra, "1");
    EXPECT_EQ(host.calls[1].uuid, 3);
    EXPECT_EQ(host.calls[2].extra, "0 -2");
    // The id is expected with its digit pairs in reverse order: the last pair, ef, comes first and
    // the leading 01 comes last. Letter case is kept and dashes follow digits 8, 12, 16 and 20.
    // The number behind it is 0x1234 in decimal.
    EXPECT_EQ(host.calls[3].extra, "efcdab89-6745-2301-EFCD-AB8967452301 4660");
    EXPECT_EQ(host.calls[4].extra, "0");
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(ToHex(host.calls[5 + i].payload), ToHex(sent[i])) << ops[5 + i];
    EXPECT_EQ(host.calls[5].uuid, 60);
    EXPECT_EQ(host.calls[6].uuid, 70);
    EXPECT_EQ(host.calls[12].uuid, 50);
    // It was sent with sequence number 12, yet must arrive with 0.
    EXPECT_EQ(host.calls[11].seqNr, 0u); // eye-scan values answer no command
}
