/*
 * Checks how the payloads write their fields and what they make of missing, mistyped, repeated,
 * cut or oversized ones. DecodeUnder reads a payload from a hand-built document, Reread sends one
 * through its own writer and reader, and KeysOf lists the keys the writer produced. The first
 * shows the reader's rules, the second what survives the trip, the third the order and the
 * optional parts. Many expected values were chosen just past a limit, so that a narrower field or
 * a more lenient reader would show.
 */
#include "DecoderFixtures.h"
#include "kcom/KComCommands.h"

#include <gtest/gtest.h>

namespace {

// Decodes payload P from the sub-document that fill writes under key.
template <class P> P DecodeUnder(const char* key, const std::function<void(BsonWriter&)>& fill)
{
    // The payload's document is built first and then placed as the only element of a parent, since
    // the reader reaches a sub-document through the element that holds it.
    BsonWriter sub;
    fill(sub);
    BsonWriter parent;
    parent.AppendDocument(key, kBsonDocument, sub);
    // GetBuffer hands out a pointer and a length, so parent has to stay alive while r reads.
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    parent.GetBuffer(&p, &n);
    BsonReader r(p, n);
    P payload;
    // Decode gets just the reader of the sub-document, not the key. Key matching therefore needs a
    // whole frame, as in ListsAndKeysAreReadExactly.
    payload.Decode(r.GetDocument());
    return payload;
}

template <class P> P Reread(const P& payload)
{
    // Held in a local because the reader works on these bytes until Decode has returned.
    const Bytes doc = PayloadBytes(payload);
    BsonReader r(doc.data(), static_cast<uint32_t>(doc.size()));
    P out;
    out.Decode(r.GetDocument());
    return out;
}

// Keys of a payload's sub-document, in order.
template <class P> std::vector<std::string> KeysOf(const P& payload)
{
    const Bytes doc = PayloadBytes(payload);
    BsonReader outer(doc.data(), static_cast<uint32_t>(doc.size()));
    std::vector<std::string> keys;
    // The outer reader stands on the payload element; this one walks the fields inside it.
    // Repeated keys are kept, which the "Config" check relies on.
    for (BsonReader r(outer.GetDocument()); r.HasElement(); r.Next())
        keys.push_back(r.Key());
    return keys;
}

using Keys = std::vector<std::string>;

} // namespace

// Channels and both register lists are optional: when unset, their keys are absent rather than
// empty, and the reader leaves the list pointers null. The equalisation mode defaults to 1, not 0.
TEST(LinkPayloads, CreateLinkWithoutChannelsOrRegisterLists)
{
    CreateLink empty;
    EXPECT_EQ(KeysOf(empty), (Keys{"uuid", "txRate", "rxRate", "unit", "channelGroupIndex", "nrChannels",
                                   "maxCaptureFifo", "equalisationMode", "ipType"}));
    const CreateLink back = Reread(empty);
    EXPECT_TRUE(back.getChannels().empty());
    EXPECT_EQ(back.getQpllDrpConfig(), nullptr);
    EXPECT_EQ(back.getChannelDrpConfig(), nullptr);
    EXPECT_EQ(back.getEqualisationMode(), 1);
}

TEST(LinkPayloads, CreateLinkReaderRules)
{
    // The unit keeps the low 8 bits: 300 - 256 = 44.
    const CreateLink unit =
        DecodeUnder<CreateLink>("CreateLink", [](BsonWriter& w) { w.AppendInt32("unit", 300); });
    EXPECT_EQ(unit.getUnit(), 44);
    // SDM values before any register list are ignored; each pair lands in the
    // list read before it; a remainder of a 6-byte entry is dropped.
    const CreateLink drp = DecodeUnder<CreateLink>("CreateLink", [](BsonWriter& w) {
        w.AppendInt32("SDM0", 99);
        // 13 bytes hold two entries of three little-endian 16-bit words, and the single byte left
        // over is dropped.
        const uint8_t q[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7};
        w.AppendBinary("qpllDrpConfig", q, sizeof q);
        w.AppendInt32("SDM0", 10);
        w.AppendInt32("SDM1", 11);
        // Even a mistyped list creates an empty one and becomes the target of later SDM values, so
        // the 21 lands here and the 11 stays with the first list.
        w.AppendString("channelDrpConfig", "mistyped");
        w.AppendInt32("SDM1", 21);
        w.AppendInt32("equalisationMode", 0);
        w.AppendInt32("channel", 5);
        // Each "channel" element adds an entry, and a mistyped one adds 0, which gives {5, 0}.
        w.AppendString("channel", "x");
    });
    ASSERT_NE(drp.getQpllDrpConfig(), nullptr);
    EXPECT_EQ(drp.getQpllDrpConfig()->getCount(), 2);
    EXPECT_EQ(drp.getQpllDrpConfig()->getWords(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(drp.getQpllDrpConfig()->getSdm(0), 10);
    EXPECT_EQ(drp.getQpllDrpConfig()->getSdm(1), 11);
    ASSERT_NE(drp.getChannelDrpConfig(), nullptr);
    EXPECT_EQ(drp.getChannelDrpConfig()->getCount(), 0);
    EXPECT_EQ(drp.getChannelDrpConfig()->getSdm(1), 21);
    EXPECT_EQ(drp.getEqualisationMode(), 0);
    EXPECT_EQ(drp.getChannels(), (std::vector<int32_t>{5, 0}));
}

// The count has two units. Here it is set in words, 12, and the list travels as 24 bytes; the
// reader sets it in entries of three words, so it comes back as 4 while the words are unchanged.
// Code that uses the count has to know which side filled it.
TEST(LinkPayloads, FileBuiltRegisterListTravelsWholeAndComesBackCountedInEntries)
{
    CreateLink link;
    DrpConfig qpll;
    std::vector<uint16_t> words;
    for (uint16_t i = 0; i < 12; ++i)
        words.push_back(static_cast<uint16_t>(0x1000 + i));
    qpll.setWords(words);
    qpll.setCount(12);
    qpll.setSdm(0, 3);
    qpll.setSdm(1, -4);
    link.SetQpllDrpConfig(qpll);
    const Bytes doc = PayloadBytes(link);
    BsonReader outer(doc.data(), static_cast<uint32_t>(doc.size()));
    for (BsonReader r(outer.GetDocument()); r.HasElement(); r.Next()) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        // If the key were absent, this loop would check nothing; the null check on the reread list
        // below covers that case.
        if (r.KeyIs("qpllDrpConfig")) {
            ASSERT_TRUE(r.GetBinary(&data, &length));
            EXPECT_EQ(length, 24u);
        }
    }
    const CreateLink back = Reread(link);
    ASSERT_NE(back.getQpllDrpConfig(), nullptr);
    EXPECT_EQ(back.getQpllDrpConfig()->getCount(), 4);
    EXPECT_EQ(back.getQpllDrpConfig()->getWords(), words);
    EXPECT_EQ(back.getQpllDrpConfig()->getSdm(0), 3);
    EXPECT_EQ(back.getQpllDrpConfig()->getSdm(1), -4);
}

TEST(LinkPayloads, ListsAndKeysAreReadExactly)
{
    const HwUuids hw = DecodeUnder<HwUuids>("HwUuids", [](BsonWriter& w) {
        // Two whole 32-bit values and two spare bytes, which are dropped.
        const uint8_t ten[10] = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9};
        w.AppendBinary("subUnits", ten, sizeof ten);
    });
    EXPECT_EQ(hw.GetSubUnits(), (std::vector<int32_t>{1, 2}));
    const CaptureUnitRun run = DecodeUnder<CaptureUnitRun>("CaptureUnitRun", [](BsonWriter& w) {
        // The values are signed, so four FF bytes read as -1; the ninth byte is dropped.
        const uint8_t nine[9] = {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 1};
        w.AppendBinary("uuids", nine, sizeof nine);
    });
    EXPECT_EQ(run.getUuids(), (std::vector<int32_t>{-1, 3}));
    EXPECT_THROW(run.GetUuid(2), std::out_of_range);

    // The payload key is case-sensitive: "MemoryAllocation" is another key.
    ProbeSide probe;
    probe.Feed(Frame("cmd", [](BsonWriter& w) {
        w.AppendInt32("id", kKComCmdMemoryAllocation);
        BsonWriter doc;
        doc.AppendInt32("type", 1);
        w.AppendDocument("MemoryAllocation", kBsonDocument, doc);
    }));
    // The unmatched payload key does not stop the command: the handler is still called once.
    ASSERT_EQ(probe.handler.calls.size(), 1u);
    EXPECT_EQ(probe.handler.calls[0].op, "AllocateUnitMemory");

    MemoryAllocation m;
    m.AddMemorySegment(MemorySegment(4, 1));
    EXPECT_THROW(m.MemorySegmentAt(1), std::out_of_range);
    // The payload is a temporary that ends with this statement, so the segment is copied and not
    // bound by reference.
    const MemorySegment partial = DecodeUnder<MemoryAllocation>("memoryAllocation", [](BsonWriter& w) {
                                      BsonWriter seg;
                                      seg.AppendInt32("uuid", 8);
                                      w.AppendDocument("memorySegment", kBsonDocument, seg);
                                  }).MemorySegmentAt(0);
    // The missing first field stays 0, and the uuid is the constructor's second argument.
    EXPECT_EQ(partial, MemorySegment(0, 8));
}

// A known key of another BSON type reads 0 or false: the difference from a missing key
// shows where the default is not 0.
TEST(LinkPayloads, MistypedKeysReadZeroEvenWhereTheDefaultIsNot)
{
    // Builds a writer callback that stores a string under the given key. The key pointer is
    // captured by value, which suits the string literals passed here.
    const auto mistyped = [](const char* key) {
        return [key](BsonWriter& w) { w.AppendString(key, "mistyped"); };
    };
    EXPECT_EQ(DecodeUnder<CreateLink>("CreateLink", mistyped("equalisationMode")).getEqualisationMode(), 0);
    EXPECT_EQ(DecodeUnder<CreateLink>("CreateLink", [](BsonWriter&) {}).getEqualisationMode(), 1);
    EXPECT_EQ(DecodeUnder<CaptureUnitConfig>("CaptureUnitConfig", mistyped("index")).getIndex(), 0);
    EXPECT_EQ(DecodeUnder<DataGroupSettings>("DataGroupSettings", mistyped("index")).getIndex(), 0);
    const ProbeCfg probe = DecodeUnder<ProbeCfg>("ProbeCfg", [](BsonWriter& w) {
        // Types have to match exactly. A bool or a 64-bit integer is not converted to a 32-bit
        // one, so 3 reads as 0, while the default for both fields is -1.
        w.AppendBool("offset", true);
        w.AppendInt64("width", 3);
    });
    EXPECT_EQ(probe.getOffset(), 0);
    EXPECT_EQ(probe.getWidth(), 0);
    EXPECT_EQ(DecodeUnder<SignalEquationValue>("value1", mistyped("width")).getWidth(), 0);
    EXPECT_FALSE(DecodeUnder<IbertConfig>("Config", [](BsonWriter& w) {
                     // An integer 1 does not count as true for a bool field, although the default
                     // is true.
                     w.AppendInt32("dfeEnable", 1);
                 }).getDfeEnable());
    EXPECT_TRUE(DecodeUnder<IbertConfig>("Config", [](BsonWriter&) {}).getDfeEnable());
    // A repeated key: the later, mistyped element wins as 0, not the earlier value.
    const CreateLink twice = DecodeUnder<CreateLink>("CreateLink", [](BsonWriter& w) {
        w.AppendInt32("maxCaptureFifo", 7);
        w.AppendBool("maxCaptureFifo", true);
        // txRate is a 64-bit field, so the 32-bit element that follows counts as mistyped and sets
        // it to 0, even with the same number in it.
        w.AppendInt64("txRate", 10);
        w.AppendInt32("txRate", 10);
    });
    EXPECT_EQ(twice.getMaxCaptureFifo(), 0);
    EXPECT_EQ(twice.getTxRate(), 0);
}

TEST(CaptureConfigPayload, DefaultsAsWritten)
{
    CaptureUnitConfig config;
    // The comparison is added with all its defaults, so the checks below show what an untouched
    // SignalEquation brings back: -1 for offset and width, operation 0 and no events.
    config.getDataGroupSettings()
        .getTriggerSettings()
        .getTriggerEquation()
        .getAndEquation()
        .AddSignalEquation(std::make_unique<SignalEquation>());
    const CaptureUnitConfig back = Reread(config);
    EXPECT_EQ(back.getIndex(), -1);
    EXPECT_EQ(back.getDataGroupSettings().getIndex(), -1);
    // Refers into back, which has to outlive it.
    const AndOrEquation& andPart =
        back.getDataGroupSettings().getTriggerSettings().getTriggerEquation().getAndEquation();
    ASSERT_EQ(andPart.NrOfSignalEquations(), 1u);
    const SignalEquation& eq = andPart.SignalEquationAt(0);
    EXPECT_EQ(eq.GetProbeCfg().getOffset(), -1);
    EXPECT_EQ(eq.GetProbeCfg().getWidth(), -1);
    EXPECT_EQ(eq.getOperation(), 0);
    EXPECT_EQ(eq.GetValue1().getWidth(), -1);
    EXPECT_TRUE(eq.GetValue2().getEvents().empty());
    // A part without comparisons writes only its "OtherCaptureUnits" document.
    BsonWriter w;
    AndOrEquation().Encode(w, "OrEquation");
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    w.GetBuffer(&p, &n);
    BsonReader outer(p, n);
    Keys keys;
    for (BsonReader r(outer.GetDocument()); r.HasElement(); r.Next())
        keys.push_back(r.Key());
    EXPECT_EQ(keys, Keys{"OtherCaptureUnits"});
}

TEST(CaptureConfigPayload, EventLettersCodesAndOperations)
{
    // The width has to be set first, as it gives the event list its size; SetEvent then fills
    // positions 0 to 3. The codes are 1 for '0', 2 for '1', 3 for 'R' and 0 for 'X', and the
    // unknown letter 'Z' falls back to X.
    SignalEquationValue v;
    v.SetWidth(4);
    const char letters[] = "01RX";
    for (int i = 0; i < 4; ++i)
        v.SetEvent(i, SignalEquationValue::EventFromChar(letters[i]));
    EXPECT_EQ(v.getEvents(), (std::vector<uint8_t>{1, 2, 3, 0}));
    EXPECT_EQ(v.ToString(), "01RX");
    EXPECT_EQ(SignalEquationValue::EventFromChar('Z'), kEventX);
    struct Op
    {
        int32_t index;
        int32_t code;
        bool compare;
    };
    // Indexes 0 to 7 map to code index + 1, and those outside give 0. Of the codes tried, 3 and 8
    // count as comparisons, while 0, 1 and 2 do not.
    for (const Op& op : {Op{0, 1, false}, Op{1, 2, false}, Op{2, 3, true}, Op{7, 8, true}, Op{8, 0, false},
                         Op{-1, 0, false}}) {
        EXPECT_EQ(SignalOperationFromIndex(op.index), op.code) << op.index;
        EXPECT_EQ(IsCompareOperation(op.code), op.compare) << op.index;
    }
    // Modes 1 and 2 pass through; the other numbers tried, a negative one included, become 0.
    for (int n : {0, 1, 2, 3, -4})
        EXPECT_EQ(TransferModeFromInt(n), n == 1 || n == 2 ? n : 0);
}

// The width decides the length of the event list. Reading a width fills the list with X codes (0),
// and events then overwrite it from the start without making it longer. The order of the two
// elements therefore matters.
TEST(CaptureConfigPayload, EventsNeverOutgrowTheWidth)
{
    struct Case
    {
        const char* name;
        std::function<void(BsonWriter&)> fill;
        int32_t width;
        std::vector<uint8_t> events;
    };
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"longer events: at most width codes",
         [&](BsonWriter& w) {
             // Six codes meet a list of three, so the last three are ignored.
             w.AppendInt32("width", 3);
             w.AppendBinary("events", six, 6);
         },
         3,
         {1, 2, 3}},
        {"shorter events: the rest stays X",
         [&](BsonWriter& w) {
             w.AppendInt32("width", 4);
             w.AppendBinary("events", six, 2);
         },
         4,
         {1, 2, 0, 0}},
        {"events before width: width resets the list",
         [&](BsonWriter& w) {
             // The codes arrive before the width, which then replaces the list with two X codes,
             // so they are lost.
             w.AppendBinary("events", six, 6);
             w.AppendInt32("width", 2);
         },
         2,
         {0, 0}},
        {"negative width: no codes", [&](BsonWriter& w) { w.AppendInt32("width", -5); }, -5, {}},
        {"absurd width reads as unset",
         [&](BsonWriter& w) {
             // Such a width would ask for about two thousand million codes; it is replaced by -1,
             // and the events that follow find no room.
             w.AppendInt32("width", 0x7FFFFFFF);
             w.AppendBinary("events", six, 6);
         },
         -1,
         {}},
        {"mistyped events leave the list",
         [&](BsonWriter& w) {
             w.AppendInt32("width", 1);
             // Unlike a mistyped number, which reads as 0, a mistyped list changes nothing: the
             // one X code from the width remains.
             w.AppendInt32("events", 5);
         },
         1,
         {0}},
    };
    for (const Case& c : cases) {
        const SignalEquationValue v = DecodeUnder<SignalEquationValue>("value1", c.fill);
        EXPECT_EQ(v.getWidth(), c.width) << c.name;
        EXPECT_EQ(v.getEvents(), c.events) << c.name;
    }
}

TEST(CaptureConfigPayload, HostOnlyFlagsDoNotTravelAndTriggerDelayIsZeroExtended)
{
    // Lost triggers and time stamping are set but come back false, since they are not part of the
    // written document. Storage qualification is set the same way and does come back true.
    CaptureUnitConfig config;
    config.setLostTriggers(true);
    config.SetTimeStamping(true);
    config.SetStorageQualification(true);
    // The top bit is set, so a sign-extending path would give -1 in 64 bits; the reader has to
    // give 4294967295.
    config.GetCaptureControlSettings().SetTriggerDelay(0xFFFFFFFFu);
    const CaptureUnitConfig back = Reread(config);
    EXPECT_FALSE(back.getLostTriggers());
    EXPECT_FALSE(back.GetTimeStamping());
    EXPECT_TRUE(back.GetStorageQualification());
    EXPECT_EQ(back.GetCaptureControlSettings().getTriggerDelay(), 4294967295ull);
}

TEST(CaptureConfigPayload, SortedComparisonsByOffset)
{
    // The offsets are added out of order, 12, 0, 5, to tell sorting from insertion order. The
    // combined list merges the 3 from the other part between 0 and 5.
    TriggerEquation eq;
    for (int32_t offset : {12, 0, 5}) {
        auto s = std::make_unique<SignalEquation>();
        s->SetProbeCfg(ProbeCfg(offset, 1));
        eq.getOrEquation().AddSignalEquation(std::move(s));
    }
    auto a = std::make_unique<SignalEquation>();
    a->SetProbeCfg(ProbeCfg(3, 1));
    eq.getAndEquation().AddSignalEquation(std::move(a));
    // The lists hold plain pointers to comparisons that eq owns, so they are valid just as long as
    // eq is.
    std::vector<const SignalEquation*> orSorted;
    eq.SortedOrSignalEquations(orSorted);
    std::vector<const SignalEquation*> all;
    eq.SortedSignalEquations(all);
    auto offsets = [](const std::vector<const SignalEquation*>& list) {
        std::vector<int32_t> out;
        for (const SignalEquation* s : list)
            out.push_back(s->GetProbeCfg().getOffset());
        return out;
    };
    EXPECT_EQ(offsets(orSorted), (std::vector<int32_t>{0, 5, 12}));
    EXPECT_EQ(offsets(all), (std::vector<int32_t>{0, 3, 5, 12}));
    TriggerSettings settings;
    // Index 1 names the qualification equation; an index without an equation gives null, which
    // callers have to check.
    EXPECT_EQ(settings.GetEquation(1), &settings.GetQualificationEquation());
    EXPECT_EQ(settings.GetEquation(2), nullptr);
}

TEST(CapturePayloads, RangeAndListTextsTable)
{
    struct Case
    {
        std::string range;
        KComRange expected;
    };
    // A range needs exactly two plain decimal numbers. One, three or none, a sign, a space or an
    // empty part turns the whole pair into {0, 0}. 2^64 - 1 still fits, while 2^64 overflows and
    // also discards the valid second number.
    for (const Case& c :
         {Case{"1,2047", {1, 2047}}, Case{"7", {0, 0}}, Case{"1,2,3", {0, 0}}, Case{"", {0, 0}},
          Case{"18446744073709551615,0", {UINT64_MAX, 0}}, Case{"18446744073709551616,1", {0, 0}},
          Case{"-1,5", {0, 0}}, Case{" 1,5", {0, 0}}, Case{",5", {0, 0}}}) {
        const DataAndTriggerReply r =
            DecodeUnder<DataAndTriggerReply>("DataAndTriggerReply", [&](BsonWriter& w) {
                w.AppendString("nrOfCapturesRange", c.range.c_str());
            });
        EXPECT_EQ(r.getNrOfCapturesRange(), c.expected) << c.range;
    }
    struct ListCase
    {
        std::string text;
        std::vector<uint64_t> expected;
    };
    // One bad entry empties the whole list: "5,,7" does not keep the 5. A lone "0" is a valid
    // entry, distinct from the empty text.
    for (const ListCase& c : {ListCase{"32,64,128", {32, 64, 128}}, ListCase{"", {}}, ListCase{"5,,7", {}},
                              ListCase{"5,x", {}}, ListCase{"0", {0}}}) {
        const DataAndTriggerReply r =
            DecodeUnder<DataAndTriggerReply>("DataAndTriggerReply", [&](BsonWriter& w) {
                w.AppendString("samplesPerCaptureList", c.text.c_str());
            });
        EXPECT_EQ(r.GetSamplesPerCaptureList(), c.expected) << c.text;
    }
    DataAndTriggerReply out;
    out.setNrOfCapturesRange({1, 2047});
    out.setSamplesPerCaptureList({32, 64, 128});
    const Bytes doc = PayloadBytes(out);
    const std::string text(doc.begin(), doc.end());
    // The explicit length 7 keeps the zero byte in the search text, so a match also proves that
    // the string ends there, with nothing after the last number.
    EXPECT_NE(text.find(std::string("1,2047\0", 7)), std::string::npos);
    EXPECT_NE(text.find(std::string("32,64,128\0", 10)), std::string::npos);
    // A zero range is written as "0,0", so its text is the same as the reader's fallback for bad
    // input.
    EXPECT_EQ(RangeToText({0, 0}), "0,0");

    CaptureState state;
    // Bit 40 would be lost in a 32-bit field, so its return shows that 64 bits travel.
    state.setCaptureNr(1LL << 40);
    state.setOverflow(true);
    const CaptureState back = Reread(state);
    EXPECT_EQ(back.getCaptureNr(), 1LL << 40);
    EXPECT_TRUE(back.getOverflow());
}

TEST(RegisterAccessPayloads, ValuesMasksAndFlashSizes)
{
    ProbeRegisterAccess access;
    // The top bit checks that the value returns unsigned and not as a negative number.
    access.AddData(0x80000000u, 0xFFu);
    const ProbeRegisterAccess back = Reread(access);
    ASSERT_EQ(back.NrOfData(), 1u);
    EXPECT_EQ(back.DataAt(0).getValue(), 0x80000000u);
    EXPECT_EQ(back.DataAt(0).getMask(), 0xFFu);
    // Growing from one entry to three adds entries whose value is 0; index 3 is then just past the
    // end and throws.
    access.ResizeData(3);
    EXPECT_EQ(access.DataAt(2).getValue(), 0u);
    EXPECT_THROW(access.DataAt(3), std::out_of_range);

    ProgramFlash flash;
    EXPECT_EQ(flash.GetDataSize(), 0);
    EXPECT_TRUE(Reread(flash).getData().empty());
    flash.SetData(std::vector<uint8_t>(256, 1));
    EXPECT_EQ(flash.GetDataSize(), 256);
    flash.SetData(std::vector<uint8_t>(65536, 1));
    EXPECT_EQ(flash.GetDataSize(), 0); // taken as 16 bits
}

TEST(InfoPayloads, SystemAndIpInformation)
{
    SystemInfo none;
    // Without probe units the writer gives just the three plain fields and no unit document.
    EXPECT_EQ(KeysOf(none), (Keys{"serialNumber", "fpgaRevision", "fpgaBuild"}));
    SystemInfo info;
    // 0xC123 has bits 15 and 14 set (0xC000). The two flags read them, while GetFpgaBuild still
    // returns the full value with both bits in it.
    info.setFpgaBuild(0xC123);
    const SystemInfo back = Reread(info);
    EXPECT_TRUE(back.FpgaBuildBit14());
    EXPECT_TRUE(back.FpgaBuildBit15());
    EXPECT_EQ(back.GetFpgaBuild(), 0xC123);
    EXPECT_THROW(back.ProbeUnitInfoAt(0), std::out_of_range);

    const ProbeUnitInfo unit = DecodeUnder<ProbeUnitInfo>("ProbeUnitInfo", [](BsonWriter& w) {
        BsonWriter group;
        group.AppendString("name", "G");
        // The stated count of 8 does not agree with the two bytes that follow; the list takes its
        // size from the binary.
        group.AppendInt32("indexCount", 8);
        const uint8_t two[] = {4, 5};
        group.AppendBinary("indexes", two, 2);
        w.AppendDocument("ChannelGroup", kBsonDocument, group);
        BsonWriter cage;
        // The id keeps its low 16 bits, so 0x10001 reads as 1.
        cage.AppendInt32("id", 0x10001);
        cage.AppendInt32("nrOfLanes", 4);
        w.AppendDocument("PhysicalCage", kBsonDocument, cage);
        // A repeated document adds a second cage even when it is identical, so the lanes add up to
        // 4 + 4 = 8.
        w.AppendDocument("PhysicalCage", kBsonDocument, cage);
    });
    ASSERT_EQ(unit.NrOfChannelGroups(), 1u);
    EXPECT_EQ(unit.ChannelGroupAt(0).getIndexes(), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(unit.PhysicalCageAt(0).getId(), 1);
    EXPECT_EQ(unit.TotalNrOfLanes(), 8u);

    struct Case
    {
        std::string hex;
        std::string uuid;
    };
    // The 16 bytes are reversed before they are formatted, so the last pair "ff" comes first and
    // "00" last. The text has to be 32 hex digits: an empty or short one, or one with a letter
    // such as 'g', gives an empty uuid.
    for (const Case& c : {Case{"00112233445566778899aabbccddeeff", "ffeeddcc-bbaa-9988-7766-554433221100"},
                          Case{"", ""}, Case{"0011", ""}, Case{"00112233445566778899aabbccddeegg", ""}}) {
        const IpInfo ip =
            DecodeUnder<IpInfo>("IpInfo", [&](BsonWriter& w) { w.AppendString("ipUuid", c.hex.c_str()); });
        EXPECT_EQ(ip.getIpUuid(), c.uuid) << c.hex;
    }
}

TEST(IbertPayloads, WriterOrderDefaultsAndLargeCounters)
{
    IbertCmd cmd;
    cmd.setStart(true);
    // Each configuration is written as its own "Config" element, so two of them repeat the key.
    cmd.AddConfig(std::make_unique<IbertConfig>());
    cmd.AddConfig(std::make_unique<IbertConfig>());
    EXPECT_EQ(KeysOf(cmd), (Keys{"uuid", "start", "stop", "update", "reset", "Config", "Config"}));
    EXPECT_EQ(KeysOf(IbertConfig()),
              (Keys{"chId", "resetStats", "prbsType", "txDiffCtrl", "dfeEnable", "txInvPolarity",
                    "rxInvPolarity", "txReset", "rxReset", "txInjectError"}));
    const IbertCmd onlyChId = DecodeUnder<IbertCmd>("IbertCmd", [](BsonWriter& w) {
        BsonWriter config;
        // Just chId is present; the other fields keep their defaults, of which dfeEnable is true
        // and txReset false.
        config.AppendInt32("chId", 3);
        w.AppendDocument("Config", kBsonDocument, config);
        w.AppendInt32("Config", 1); // mistyped: an entry with all defaults
    });
    ASSERT_EQ(onlyChId.getConfigs().Size(), 2u);
    EXPECT_EQ(onlyChId.getConfigs().At(0).getChId(), 3);
    EXPECT_TRUE(onlyChId.getConfigs().At(0).getDfeEnable());
    EXPECT_FALSE(onlyChId.getConfigs().At(0).getTxReset());
    EXPECT_TRUE(onlyChId.getConfigs().At(1).getDfeEnable());

    // A state without channel statistics writes its uuid and no empty list.
    EXPECT_EQ(KeysOf(IbertState()), Keys{"uuid"});
    IbertState state;
    auto stats = std::make_unique<IbertChannelStats>();
    // A counter beyond 32 bits has to return whole. The object is moved into the state afterwards,
    // so it is filled first.
    stats->setBits(1LL << 40);
    stats->setErrors(3);
    state.AddChannelStats(std::move(stats));
    const IbertState back = Reread(state);
    EXPECT_EQ(back.ChannelStatsAt(0).getBits(), 1LL << 40);
    EXPECT_EQ(back.ChannelStatsAt(0).getErrors(), 3);
    IbertState copy = back; // deep copy
    // Clearing the copy must leave the original's entry in place, which would fail if both shared
    // their entries.
    copy.ClearChannelStats();
    EXPECT_EQ(back.NrOfChannelStats(), 1u);
    EXPECT_THROW(copy.ChannelStatsAt(0), std::out_of_range);

    EyeScanValue values;
    auto point = std::make_unique<EyeScanPoint>();
    // 2^33 does not fit in 32 bits, so this value too has to travel as a 64-bit integer.
    point->setValue(1LL << 33);
    point->setLast(true);
    values.AddValue(std::move(point));
    const EyeScanValue vback = Reread(values);
    EXPECT_EQ(vback.getValues().At(0).getValue(), 1LL << 33);
    EXPECT_TRUE(vback.getValues().At(0).getLast());
}
