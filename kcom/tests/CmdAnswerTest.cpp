/*
 * Feeds BSON command frames to the command decoder and checks the status it returns, the handler
 * calls it makes and the answers it sends. CmdFrame wraps an id, a sequence number and a payload
 * in a "cmd" document; ProbeSide passes the bytes to the decoder, whose recording handler returns
 * a preset result and whose recording sender turns answers into text lines. The tests compare
 * those lines and calls with literals. They build their own ProbeSide or HostSide, so no recorded
 * state passes from one to another. The two KComMsgDecoder tests at the end exercise the opposite
 * direction through HostSide.
 */
#include "DecoderFixtures.h"
#include "kcom/KComCommands.h"

#include <gtest/gtest.h>

namespace {

// Entries of the severities given by their numbers, as the answers below show them.
KComResult Entries(std::initializer_list<int32_t> severities, int32_t uuid = 0)
{
    // In the cases below a severity of 4 makes the result count as failed, while 1, 2 and 3 still
    // count as success. One code and one text serve all entries because the recorded answer lines
    // show only severities.
    KComResult r;
    for (int32_t s : severities)
        r.Add(0xF0110006u, "detail", static_cast<StatusSeverity>(s));
    // Shows up in the answer "Msgs 10 12 4" of IpRegisterAccess: that command's payload is empty,
    // so the 12 can only come from the result.
    r.uuid = uuid;
    return r;
}

// Puts the id first, then the sequence number, then whatever body appends. The order matters
// because the decoder skips keys that precede the id. A body that writes nothing gives a command
// without payload.
Bytes CmdFrame(int32_t id, uint32_t seqNr, const std::function<void(BsonWriter&)>& body)
{
    return Frame("cmd", [&](BsonWriter& w) {
        w.AppendInt32("id", id);
        // BsonWriter is given a signed 32-bit element here, so the unsigned number is cast; the
        // small numbers used in these tests keep their value.
        w.AppendInt32("seqNr", static_cast<int32_t>(seqNr));
        body(w);
    });
}

} // namespace

// What the decoder sends for each command, given the handler's result.
TEST(KComCmdDecoder, AnswerFormsTable)
{
    // One row is a command frame, the result the handler gives for it and the exact list of answer
    // lines in sending order. An extra, missing or swapped answer fails the row.
    struct Case
    {
        const char* name;
        std::string op; // handler operation whose result is configured
        KComResult result;
        Bytes frame;
        std::vector<std::string> answers;
    };
    // Returns a body for CmdFrame that writes {key: {uuid: n}}. The inner lambda captures by copy
    // because it is run after this call has returned and its parameters are gone.
    auto uuidDoc = [](const char* key, int32_t uuid) {
        return [=](BsonWriter& w) {
            BsonWriter sub;
            sub.AppendInt32("uuid", uuid);
            w.AppendDocument(key, kBsonDocument, sub);
        };
    };
    // The action selects the form of the answer: 1 yields the plain acknowledgement 0x1002, 4
    // yields 0x1003 with the run value. The first uuid of the list is echoed in the answer, so
    // {11, 12} gives 11 and an empty list gives 0.
    auto runDoc = [](int32_t action, std::vector<int32_t> uuids) {
        return [=](BsonWriter& w) {
            CaptureUnitRun run;
            run.setAction(action);
            for (int32_t u : uuids)
                run.AddUuid(u);
            run.Encode(w);
        };
    };
    // Decides whether a successful page is answered: false stays silent, true brings the 0x8001
    // reply. A failing page reports its entries in both cases.
    auto flashDoc = [](bool last) {
        return [=](BsonWriter& w) {
            ProgramFlash f;
            f.setLast(last);
            f.Encode(w);
        };
    };
    // A successful start gets no answer, while a stop gets an acknowledgement, so the rows set
    // exactly one of the two flags.
    auto eyeDoc = [](bool start, bool stop) {
        return [=](BsonWriter& w) {
            EyeScanReq e;
            e.setStart(start);
            e.SetStop(stop);
            e.Encode(w);
        };
    };
    // The type routes one command id to two handler operations: 1 reaches AllocateLinkMemory and 0
    // reaches AllocateUnitMemory. Each row configures a failure only for its expected operation,
    // so wrong routing would show up as "ok".
    auto memDoc = [](int32_t type) {
        return [=](BsonWriter& w) {
            MemoryAllocation m;
            m.setType(type);
            m.Encode(w);
        };
    };
    // An answer line reads "Msgs seqNr uuid severities" for entries and "Msg id seqNr uuid" for a
    // message, followed by ok or fail and a value where the message has them. Entries come before
    // the acknowledgement: sequence number 6 and link 7 with severities 2 and 4 give "Msgs 6 7 2
    // 4", then "Msg 0x1002 6 7 fail".
    const Case cases[] = {
        {"DeleteLink with an information entry: one Generic, then a successful ack",
         "DeleteLink",
         Entries({1}),
         CmdFrame(kKComCmdDeleteLink, 5, uuidDoc("DeleteLink", 42)),
         {"Msgs 5 42 1", "Msg 0x1002 5 42 ok"}},
        {"CreateLink with a critical entry fails its ack",
         "CreateLink",
         Entries({2, 4}),
         CmdFrame(kKComCmdCreateLink, 6, uuidDoc("CreateLink", 7)),
         {"Msgs 6 7 2 4", "Msg 0x1002 6 7 fail"}},
        {"CaptureConfig acknowledges with the link id",
         "CaptureConfig",
         KComResult(),
         CmdFrame(kKComCmdCaptureConfig, 1,
                  [](BsonWriter& w) {
                      // This payload carries a link id where other commands carry a uuid, and the
                      // decoder echoes it as the uuid of the acknowledgement, hence the 9 in the
                      // expected line.
                      CaptureUnitConfig c;
                      c.setLinkId(9);
                      c.Encode(w);
                  }),
         {"Msg 0x1002 1 9 ok"}},
        {"CaptureRun start acknowledges with the first uuid",
         "CaptureRun",
         KComResult(),
         CmdFrame(kKComCmdCaptureRun, 2, runDoc(1, {11, 12})),
         {"Msg 0x1002 2 11 ok"}},
        {"CaptureRun with no uuids acknowledges with uuid 0",
         "CaptureRun",
         Entries({4}),
         CmdFrame(kKComCmdCaptureRun, 2, runDoc(1, {})),
         {"Msgs 2 0 4", "Msg 0x1002 2 0 fail"}},
        {"CaptureRun action 4 answers with the value",
         "CaptureRun",
         Entries({1}),
         CmdFrame(kKComCmdCaptureRun, 3, runDoc(4, {13})),
         {"Msgs 3 13 1", "Msg 0x1003 3 13 ok 4096"}},
        {"CaptureRun action 4 that fails answers with the value and failure",
         "CaptureRun",
         Entries({2, 4}),
         CmdFrame(kKComCmdCaptureRun, 3, runDoc(4, {13})),
         {"Msgs 3 13 2 4", "Msg 0x1003 3 13 fail 4096"}},
        {"CaptureStateReq with a warning: the state message alone",
         "CaptureStateReq",
         Entries({2}),
         CmdFrame(kKComCmdCaptureStateReq, 4, uuidDoc("CaptureStateReq", 3)),
         {"Msg 0x2001 4 0"}},
        {"CaptureStateReq with a critical entry: the entries alone",
         "CaptureStateReq",
         Entries({4}),
         CmdFrame(kKComCmdCaptureStateReq, 4, uuidDoc("CaptureStateReq", 3)),
         {"Msgs 4 0 4"}},
        {"DeleteCapture acknowledges with uuid 0",
         "DeleteCapture",
         KComResult(),
         CmdFrame(kKComCmdDeleteCapture, 8, uuidDoc("DeleteCapture", 3)),
         {"Msg 0x1002 8 0 ok"}},
        {"DataAndTrigger answers with its data",
         "DataAndTrigger",
         KComResult(),
         CmdFrame(kKComCmdDataAndTrigger, 9, [](BsonWriter&) {}),
         {"Msg 0x2002 9 0"}},
        {"IpRegisterAccess: nothing when it succeeds (the queue answers)",
         "IpRegisterAccess",
         Entries({3}, 12),
         CmdFrame(kKComCmdIpRegisterAccess, 10, [](BsonWriter&) {}),
         {}},
        {"IpRegisterAccess: critical entries at once, with the result's uuid",
         "IpRegisterAccess",
         Entries({4}, 12),
         CmdFrame(kKComCmdIpRegisterAccess, 10, [](BsonWriter&) {}),
         {"Msgs 10 12 4"}},
        {"ProbeRegisterAccess is answered by the queue",
         "ProbeRegisterAccess",
         Entries({3}),
         CmdFrame(kKComCmdProbeRegisterAccess, 11, [](BsonWriter&) {}),
         {}},
        {"ProbeRegisterAccess: a refusal's entries at once",
         "ProbeRegisterAccess",
         Entries({4}),
         CmdFrame(kKComCmdProbeRegisterAccess, 11, [](BsonWriter&) {}),
         {"Msgs 11 0 4"}},
        {"link memory reports the link result",
         "AllocateLinkMemory",
         Entries({4}),
         CmdFrame(kKComCmdMemoryAllocation, 12, memDoc(1)),
         {"Msgs 12 0 4", "Msg 0x1002 12 0 fail"}},
        {"unit memory is acknowledged with the handler's entries",
         "AllocateUnitMemory",
         Entries({4}),
         CmdFrame(kKComCmdMemoryAllocation, 12, memDoc(0)),
         {"Msgs 12 0 4", "Msg 0x1002 12 0 fail"}},
        {"GetSystemInfo answers with the system information",
         "GetSystemInfo",
         Entries({1}),
         CmdFrame(kKComCmdGetSystemInfo, 13, [](BsonWriter&) {}),
         {"Msg 0x5001 13 0"}},
        {"GetSystemInfo with a critical entry: the entries alone",
         "GetSystemInfo",
         Entries({4}),
         CmdFrame(kKComCmdGetSystemInfo, 13, [](BsonWriter&) {}),
         {"Msgs 13 0 4"}},
        {"HwUuids acknowledges with uuid 0",
         "HwUuids",
         Entries({4}),
         CmdFrame(kKComCmdHwUuids, 14, [](BsonWriter&) {}),
         {"Msgs 14 0 4", "Msg 0x1002 14 0 fail"}},
        {"IpInfoReq answers with the IP information",
         "IpInfoReq",
         KComResult(),
         CmdFrame(kKComCmdIpInfoReq, 15, uuidDoc("IpInfoReq", 2)),
         {"Msg 0x6001 15 0"}},
        {"DiagnosticMode acknowledges with the link",
         "DiagnosticMode",
         KComResult(),
         CmdFrame(kKComCmdDiagnosticMode, 16, uuidDoc("DiagnosticMode", 21)),
         {"Msg 0x1002 16 21 ok"}},
        {"EyeScanReq start that succeeds gets no answer",
         "EyeScanReq",
         Entries({1}),
         CmdFrame(kKComCmdEyeScanReq, 17, eyeDoc(true, false)),
         {}},
        {"EyeScanReq start that fails: the entries",
         "EyeScanReq",
         Entries({4}),
         CmdFrame(kKComCmdEyeScanReq, 17, eyeDoc(true, false)),
         {"Msgs 17 0 4"}},
        {"EyeScanReq stop is acknowledged",
         "EyeScanReq",
         KComResult(),
         CmdFrame(kKComCmdEyeScanReq, 17, eyeDoc(false, true)),
         {"Msg 0x1002 17 0 ok"}},
        {"IbertCmd acknowledges with the link",
         "IbertCmd",
         Entries({4}),
         CmdFrame(kKComCmdIbertCmd, 18, uuidDoc("IbertCmd", 22)),
         {"Msgs 18 22 4", "Msg 0x1002 18 22 fail"}},
        {"IbertStateReq answers with the state",
         "IbertStateReq",
         KComResult(),
         CmdFrame(kKComCmdIbertStateReq, 19, uuidDoc("IbertStateReq", 22)),
         {"Msg 0x7003 19 0"}},
        {"ProgramFlash without last and without failure: no answer",
         "ProgramFlash",
         Entries({3}),
         CmdFrame(kKComCmdProgramFlash, 20, flashDoc(false)),
         {}},
        {"ProgramFlash page that fails: the entries",
         "ProgramFlash",
         Entries({4}),
         CmdFrame(kKComCmdProgramFlash, 20, flashDoc(false)),
         {"Msgs 20 0 4"}},
        {"ProgramFlash last page: the flash reply",
         "ProgramFlash",
         KComResult(),
         CmdFrame(kKComCmdProgramFlash, 21, flashDoc(true)),
         {"Msg 0x8001 21 0 ok"}},
        {"ProgramFlash last page that fails: entries, then a failed reply",
         "ProgramFlash",
         Entries({4}),
         CmdFrame(kKComCmdProgramFlash, 21, flashDoc(true)),
         {"Msgs 21 0 4", "Msg 0x8001 21 0 fail"}},
        {"Led: no answer",
         "",
         KComResult(),
         CmdFrame(kKComCmdLed, 22, [](BsonWriter& w) { w.AppendBool("enable", 1); }),
         {}},
        {"SendDebug: no answer",
         "",
         KComResult(),
         CmdFrame(kKComCmdSendDebug, 23, [](BsonWriter& w) { w.AppendString("cmd", "hello"); }),
         {}},
    };
    // A new probe per row keeps the log, the calls and the configured results of earlier rows out
    // of the comparison.
    for (const Case& c : cases) {
        ProbeSide probe;
        // Set for all rows, though only CaptureRun with action 4 shows it. Being different from
        // the default 0, it proves that the handler's value reached the answer, even when the run
        // failed.
        probe.handler.runValue = 4096;
        // Led and SendDebug return nothing from the handler, so their rows leave the operation
        // empty and have no result to configure.
        if (!c.op.empty())
            probe.handler.results[c.op] = c.result;
        // The status tells whether the frame was decoded, not whether the command succeeded, so
        // rows with a severity of 4 expect Ok too.
        EXPECT_EQ(probe.Feed(c.frame), KComDecodeStatus::Ok) << c.name;
        EXPECT_EQ(probe.sender.log, c.answers) << c.name;
        // Matters most for rows without answers: it separates a command that ran silently from one
        // that was dropped.
        EXPECT_EQ(probe.handler.calls.size(), 1u) << c.name;
    }
}

TEST(KComCmdDecoder, RegisterAccessCarriesTheCommandSequenceNumberToTheQueue)
{
    // The frames hold the number beside the payload, and the payload itself is absent. The
    // recording handler reads it from the payload object, so it can only be right if the decoder
    // copied it in before the call.
    ProbeSide probe;
    probe.Feed(CmdFrame(kKComCmdProbeRegisterAccess, 77, [](BsonWriter&) {}));
    probe.Feed(CmdFrame(kKComCmdIpRegisterAccess, 78, [](BsonWriter&) {}));
    // A fatal check, because the lines below index both calls and would read past the vector if
    // one were missing.
    ASSERT_EQ(probe.handler.calls.size(), 2u);
    EXPECT_EQ(probe.handler.calls[0].seqNr, 77u);
    EXPECT_EQ(probe.handler.calls[1].seqNr, 78u);
}

TEST(KComCmdDecoder, DataRepliesCarryTheHandlersValue)
{
    ProbeSide probe;
    // Both fields are given explicit values so that a reply built from a default state would not
    // pass for the handler's own.
    probe.handler.state.setState(KComCaptureState::Uploading);
    // Two to the power of 36 needs more than 32 bits; cutting it to its low 32 bits would leave 0,
    // so the comparison also covers the full width.
    probe.handler.state.setSampleNr(1LL << 36);
    probe.Feed(CmdFrame(kKComCmdCaptureStateReq, 4, [](BsonWriter&) {}));
    ASSERT_EQ(probe.sender.frames.size(), 1u);
    HostSide host;
    // Sends the probe's reply through the host's decoder, so encoding and decoding of the state
    // are checked together, starting from the handler's object and ending at the host's callback.
    host.Feed(probe.sender.frames[0]);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(ToHex(host.calls[0].payload), ToHex(PayloadBytes(probe.handler.state)));
    EXPECT_EQ(host.calls[0].seqNr, 4u);
}

TEST(KComCmdDecoder, KeysBeforeIdAreSkipped)
{
    ProbeSide probe;
    // Built by hand because CmdFrame writes the id first. The sequence number 5 comes before the
    // id and is lost, so the answer carries 0, while the command still runs and is acknowledged.
    const Bytes frame = Frame("cmd", [](BsonWriter& w) {
        w.AppendInt32("seqNr", 5);
        w.AppendInt32("id", kKComCmdDeleteCapture);
        DeleteCapture d;
        d.setUuid(1);
        d.Encode(w);
    });
    EXPECT_EQ(probe.Feed(frame), KComDecodeStatus::Ok);
    EXPECT_EQ(probe.sender.log, (std::vector<std::string>{"Msg 0x1002 0 0 ok"}));
}

TEST(KComCmdDecoder, UnknownIdIsIgnoredAndTheNextFrameStillDecodes)
{
    ProbeSide probe;
    // The id 2 stands for an id the decoder does not know; the frame is otherwise well formed,
    // which shows that the id alone causes it to be ignored.
    EXPECT_EQ(probe.Feed(CmdFrame(2, 1, [](BsonWriter&) {})), KComDecodeStatus::Ignored);
    EXPECT_EQ(probe.Feed(Frame("cmd", [](BsonWriter& w) { w.AppendInt32("seqNr", 1); })),
              KComDecodeStatus::Ignored); // no "id" at all
    EXPECT_EQ(probe.Feed(Frame("cmd", [](BsonWriter& w) { w.AppendString("id", "x"); })),
              KComDecodeStatus::Ignored); // a mistyped id reads 0
    EXPECT_EQ(probe.Feed(Frame("msg", [](BsonWriter& w) { w.AppendInt32("id", kKComCmdDeleteCapture); })),
              KComDecodeStatus::Ignored); // the other direction's tag
    EXPECT_TRUE(probe.handler.calls.empty());
    // Uses the same decoder as the ignored frames, so anything they had left behind would disturb
    // this command or its answer.
    EXPECT_EQ(probe.Feed(CmdFrame(kKComCmdDeleteCapture, 3, [](BsonWriter&) {})), KComDecodeStatus::Ok);
    EXPECT_EQ(probe.sender.log, (std::vector<std::string>{"Msg 0x1002 3 0 ok"}));
}

TEST(KComCmdDecoder, BurstExecutesEachCommandInOrderWithItsOwnAnswer)
{
    ProbeSide probe;
    // Holds both commands under the same key "cmd". The decoder has to walk the elements in order,
    // since a lookup by key could find only one of them.
    BsonWriter burst;
    for (uint32_t seq : {31u, 32u}) {
        BsonWriter cmd;
        cmd.AppendInt32("id", kKComCmdDeleteCapture);
        cmd.AppendInt32("seqNr", static_cast<int32_t>(seq));
        burst.AppendDocument("cmd", kBsonDocument, cmd);
    }
    BsonWriter frame;
    frame.AppendInt32("burst", 1); // a burst of another type is skipped
    frame.AppendDocument("burst", kBsonDocument, burst);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    frame.GetBuffer(&p, &n);
    // The burst is itself the top-level document, without the "cmd" wrapper that CmdFrame adds.
    // One Decode call produces two answers, numbered 31 and 32 as in the commands.
    EXPECT_EQ(probe.decoder.Decode(p, n), KComDecodeStatus::Ok);
    EXPECT_EQ(probe.sender.log, (std::vector<std::string>{"Msg 0x1002 31 0 ok", "Msg 0x1002 32 0 ok"}));
}

TEST(KComCmdDecoder, MissingPayloadRunsOnTheDefaultPayload)
{
    ProbeSide probe;
    // The payload key is present but holds an integer instead of a document. The decoder treats
    // that as no payload and still calls the handler, so the link id in the acknowledgement is 0.
    probe.Feed(CmdFrame(kKComCmdCreateLink, 8, [](BsonWriter& w) { w.AppendInt32("CreateLink", 3); }));
    ASSERT_EQ(probe.handler.calls.size(), 1u);
    EXPECT_EQ(ToHex(probe.handler.calls[0].payload), ToHex(PayloadBytes(CreateLink())));
    EXPECT_EQ(probe.sender.log, (std::vector<std::string>{"Msg 0x1002 8 0 ok"}));
}

TEST(KComCmdDecoder, RepeatedPayloadKeyAddsToTheSamePayload)
{
    ProbeSide probe;
    // Writes two documents under one payload key. The first adds entry 1, the second sets bank 3
    // and adds entry 2; the handler gets a single call with bank 3 and both entries in that order.
    probe.Feed(CmdFrame(kKComCmdProbeRegisterAccess, 1, [](BsonWriter& w) {
        ProbeRegisterAccess a;
        a.AddData(1, 0);
        a.Encode(w);
        ProbeRegisterAccess b;
        b.setBank(3);
        b.AddData(2, 0);
        b.Encode(w);
    }));
    // No sequence number is set here, although the decoder stores 1 in the received object. The
    // bytes match only as long as Encode leaves that number out.
    ProbeRegisterAccess expected;
    expected.setBank(3);
    expected.AddData(1, 0);
    expected.AddData(2, 0);
    ASSERT_EQ(probe.handler.calls.size(), 1u);
    EXPECT_EQ(ToHex(probe.handler.calls[0].payload), ToHex(PayloadBytes(expected)));
}

TEST(KComCmdDecoder, ListsBeyondAnEightBitIndexAreRefusedWithoutAnyCall)
{
    // One entry more than the limit of 255; the values run from 0 to 255.
    std::vector<int32_t> uuids(256);
    for (int i = 0; i < 256; ++i)
        uuids[static_cast<size_t>(i)] = i;
    // Writes the list with the raw list writer, because CaptureUnitRun refuses the 256th uuid and
    // so could not produce this frame.
    const Bytes run = CmdFrame(kKComCmdCaptureRun, 1, [&](BsonWriter& w) {
        BsonWriter sub;
        sub.AppendInt32("action", 1);
        KComWriteInt32List(sub, "uuids", uuids);
        w.AppendDocument("CaptureUnitRun", kBsonDocument, sub);
    });
    const Bytes hw = CmdFrame(kKComCmdHwUuids, 2, [&](BsonWriter& w) {
        BsonWriter sub;
        KComWriteInt32List(sub, "subUnits", uuids);
        w.AppendDocument("HwUuids", kBsonDocument, sub);
    });
    // Both commands must be rejected as a whole: the handler does not run on a shortened list, and
    // the sender gets neither entries nor an acknowledgement.
    for (const Bytes& frame : {run, hw}) {
        ProbeSide probe;
        EXPECT_EQ(probe.Feed(frame), KComDecodeStatus::ListTooLong);
        EXPECT_TRUE(probe.handler.calls.empty());
        EXPECT_TRUE(probe.sender.log.empty());
    }
    // 255 entries are fine, and the writers refuse the 256th.
    uuids.pop_back();
    CaptureUnitRun full;
    for (int32_t u : uuids)
        EXPECT_TRUE(full.AddUuid(u));
    EXPECT_FALSE(full.AddUuid(255));
    HwUuids hwUuids;
    EXPECT_TRUE(hwUuids.SetSubUnits(uuids));
    uuids.push_back(255);
    EXPECT_FALSE(hwUuids.SetSubUnits(uuids));
    // The refused call reports false and does not empty the object, which still holds the 255
    // entries accepted before.
    EXPECT_EQ(hwUuids.GetSubUnits().size(), 255u);
}

TEST(KComMsgDecoder, MsgHoldingAnInt32IsIgnored)
{
    HostSide host;
    EXPECT_EQ(host.Feed(Frame("x", [](BsonWriter&) {})), KComDecodeStatus::Ignored);
    // Built without Frame, which puts a document under its tag, because this case needs the right
    // tag with an integer in it.
    BsonWriter w;
    w.AppendInt32("msg", 4);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    w.GetBuffer(&p, &n);
    EXPECT_EQ(host.decoder.Decode(p, n), KComDecodeStatus::Ignored);
    EXPECT_TRUE(host.calls.empty());
}

TEST(KComMsgDecoder, CmdAckValueWithAnInt32ValueReadsZero)
{
    HostSide host;
    // The value is a 64-bit field on the receiving side, and the 99 is written as a 32-bit
    // element. The decoder does not convert it but reads 0, while success is still taken, which
    // gives the text "1 0".
    host.Feed(Frame("msg", [](BsonWriter& w) {
        w.AppendInt32("id", kKComMsgCmdAckValue);
        w.AppendInt32("seqNr", 3);
        w.AppendBool("success", 1);
        w.AppendInt32("value", 99);
    }));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].extra, "1 0");
}
