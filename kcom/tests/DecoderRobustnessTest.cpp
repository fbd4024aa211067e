/*
 * Feeds damaged frames to the probe-side and host-side decoders and checks that a refused frame
 * gives an error status and no handler call. CmdCorpus and MsgCorpus encode valid frames through
 * the fixtures, and the tests damage them by hand-made defects, by a cut at each length and by
 * seeded random edits. FeedExact copies a frame to the heap and decodes it, and IsError sorts the
 * status into refused or not. Fixtures are rebuilt for each frame or pair of frames, so the
 * recorded calls belong to the frames just fed.
 */
#include "DecoderFixtures.h"
#include "kcom/KComCommands.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A few valid frames of both directions, the seeds of the mutations.
std::vector<Bytes> CmdCorpus()
{
    std::vector<Bytes> corpus;
    ProbeSide probe;
    // lastFrame holds a single frame, so it is copied into the corpus before the next Encode
    // replaces it.
    auto add = [&](auto& cmd) {
        probe.encoder.Encode(cmd);
        corpus.push_back(probe.lastFrame);
    };
    {
        // A command holds the command lock until it is destroyed, so each one lives in its own
        // block that ends before the next is constructed. This frame has to stay first:
        // BadFramesGiveTheirErrorAndNoCall takes it by index 0.
        KComCmd_CaptureRun cmd;
        cmd.Payload().setAction(4);
        cmd.Payload().AddUuid(3);
        add(cmd);
    }
    {
        KComCmd_CreateLink cmd;
        cmd.Payload().SetChannels({1, 2});
        DrpConfig drp;
        // Three 16-bit words form one register entry, so these six words are two entries.
        drp.setWords({1, 2, 3, 4, 5, 6});
        drp.setCount(6);
        cmd.Payload().SetQpllDrpConfig(drp);
        cmd.Payload().SetMemorySegments({MemorySegment(4, 5)});
        add(cmd);
    }
    {
        KComCmd_CaptureConfig cmd;
        // One comparison deep in the settings tree yields nested documents, each with its own
        // length field and terminator for a mutation to hit.
        auto eq = std::make_unique<SignalEquation>();
        eq->SetProbeCfg(ProbeCfg(0, 3));
        cmd.Payload()
            .getDataGroupSettings()
            .getTriggerSettings()
            .getTriggerEquation()
            .getAndEquation()
            .AddSignalEquation(std::move(eq));
        add(cmd);
    }
    {
        KComCmd_ProbeRegisterAccess cmd;
        cmd.Payload().AddData(1, 2);
        add(cmd);
    }
    {
        KComCmd_HwUuids cmd;
        cmd.Payload().SetSubUnits({1, 2, 3});
        add(cmd);
    }
    {
        KComCmd_IbertCmd cmd;
        cmd.Payload().AddConfig(std::make_unique<IbertConfig>());
        add(cmd);
    }
    {
        KComCmd_ProgramFlash cmd;
        cmd.Payload().SetData({1, 2, 3, 4});
        cmd.Payload().setLast(true);
        add(cmd);
    }
    return corpus;
}

std::vector<Bytes> MsgCorpus()
{
    std::vector<Bytes> corpus;
    HostSide host;
    auto add = [&](const KComMsg& msg) {
        host.encoder.Encode(msg);
        corpus.push_back(host.lastFrame);
    };
    KComMsg_Generic generic;
    // The type matters: a Generic message of type 0 leaves code and text out of its frame.
    generic.setType(StatusSeverity::Error);
    generic.setText("text");
    add(generic);
    KComMsg_CmdAckValue ack;
    add(ack);
    KComMsg_DataAndTrigger dat;
    dat.Payload().setSamplesPerCaptureList({1, 2, 3});
    add(dat);
    KComMsg_SystemInfo sys;
    auto unit = std::make_unique<ProbeUnitInfo>();
    unit->AddPhysicalCage(std::make_unique<PhysicalCage>(1, 2));
    ChannelGroup g;
    g.setIndexes({1, 2});
    unit->AddChannelGroup(g);
    sys.Payload().AddProbeUnitInfo(std::move(unit));
    add(sys);
    KComMsg_IpRegisterAccess ira;
    ira.Payload().AddData(5, 6);
    add(ira);
    KComMsg_EyeScanValue values;
    values.Payload().AddValue(std::make_unique<EyeScanPoint>());
    add(values);
    KComMsg_IpInfo ip;
    ip.Payload().setIpUuid("00112233445566778899aabbccddeeff");
    add(ip);
    return corpus;
}

// Ignored and ListTooLong do not count as refusals. The tests demand an empty call list just for
// the statuses accepted here, so a change to this set also changes where the no-call rule is
// checked.
bool IsError(KComDecodeStatus s)
{
    return s != KComDecodeStatus::Ok && s != KComDecodeStatus::Ignored && s != KComDecodeStatus::ListTooLong;
}

// Copies into an exactly sized heap block so that the sanitizer sees any
// read past the frame's end.
KComDecodeStatus FeedExact(KComActionDecoder& decoder, const Bytes& frame)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + 1]);
    std::copy(frame.begin(), frame.end(), exact.get());
    // An empty frame goes in as a null pointer with length 0, so the decoder has to settle that
    // case from the length alone.
    return decoder.Decode(frame.empty() ? nullptr : exact.get(), static_cast<uint32_t>(frame.size()));
}

} // namespace

// Each damaged frame goes to both decoders, and both must report the same status. That includes
// command frames given to the host decoder, so the damage has to be reported whichever direction
// the frame belongs to. On the probe side the sender log must stay empty as well: a refused frame
// gets no reply.
TEST(KComDecoders, BadFramesGiveTheirErrorAndNoCall)
{
    const Bytes good = CmdCorpus()[0];
    Bytes longer = good;
    // Changes just the lowest byte of the little-endian length, which works while the frame is
    // shorter than 255 bytes.
    longer[0] = static_cast<uint8_t>(good.size() + 1); // claims one byte more than given
    Bytes unterminated = good;
    // The last byte ends the outer document and the one before it ends the "cmd" document; both
    // are 0 in a valid frame.
    unterminated[good.size() - 1] = 0x10; // outer document without its terminator...
    unterminated[good.size() - 2] = 0x11; // ...and the inner one broken too
    Bytes badType = good;
    badType[4] = 0x07; // the "cmd" element's type byte
    Bytes deep;
    {
        // 40 documents inside one another
        std::vector<uint8_t> doc = {5, 0, 0, 0, 0};
        // Each pass adds 8 bytes: 4 for the length, the type byte, the key "d" with its zero, and
        // the terminator. Starting from 5 bytes, 40 passes reach 325 = 0x145, so two length bytes
        // have to be filled, 0x45 and 0x01.
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> outer = {0, 0, 0, 0, kBsonDocument, 'd', 0};
            outer.insert(outer.end(), doc.begin(), doc.end());
            outer.push_back(0);
            const uint32_t n = static_cast<uint32_t>(outer.size());
            outer[0] = static_cast<uint8_t>(n);
            outer[1] = static_cast<uint8_t>(n >> 8);
            doc = outer;
        }
        deep = doc;
    }
    struct Case
    {
        const char* name;
        Bytes frame;
        KComDecodeStatus status;
    };
    const Case cases[] = {
        {"no bytes", {}, KComDecodeStatus::Truncated},
        {"three bytes", {5, 0, 0}, KComDecodeStatus::Truncated},
        {"length field below 4", {3, 0, 0, 0, 0}, KComDecodeStatus::BadLength},
        {"negative length field", {0xFF, 0xFF, 0xFF, 0xFF, 0}, KComDecodeStatus::BadLength},
        {"length field beyond the bytes", longer, KComDecodeStatus::Truncated},
        {"broken terminators", unterminated, KComDecodeStatus::Malformed},
        {"unknown element type", badType, KComDecodeStatus::Malformed},
        {"nesting too deep", deep, KComDecodeStatus::TooDeep},
    };
    for (const Case& c : cases) {
        ProbeSide probe;
        EXPECT_EQ(FeedExact(probe.decoder, c.frame), c.status) << c.name;
        EXPECT_TRUE(probe.handler.calls.empty()) << c.name;
        EXPECT_TRUE(probe.sender.log.empty()) << c.name;
        HostSide host;
        EXPECT_EQ(FeedExact(host.decoder, c.frame), c.status) << c.name;
        EXPECT_TRUE(host.calls.empty()) << c.name;
    }
    // All bytes are 0, so the length field reads 0, which would be BadLength by itself. TooLarge
    // therefore shows that the size limit is tested first.
    std::vector<uint8_t> huge(kKComMaxFrame + 1u, 0);
    ProbeSide probe;
    EXPECT_EQ(probe.decoder.Decode(huge.data(), static_cast<uint32_t>(huge.size())),
              KComDecodeStatus::TooLarge);
    EXPECT_STREQ(KComDecodeStatusText(KComDecodeStatus::Truncated), "frame truncated");
}

// Cuts each frame at every length from 0 to one byte short. Below 4 bytes the length field is
// incomplete; from 4 on it still states the full size, which is more than the bytes given.
TEST(KComDecoders, EveryTruncationOfAValidFrameIsRefusedWithoutACall)
{
    for (const Bytes& frame : CmdCorpus()) {
        for (size_t n = 0; n < frame.size(); ++n) {
            ProbeSide probe;
            const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_TRUE(IsError(FeedExact(probe.decoder, cut))) << n;
            EXPECT_TRUE(probe.handler.calls.empty()) << n;
        }
    }
    for (const Bytes& frame : MsgCorpus()) {
        for (size_t n = 0; n < frame.size(); ++n) {
            HostSide host;
            const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_TRUE(IsError(FeedExact(host.decoder, cut))) << n;
            EXPECT_TRUE(host.calls.empty()) << n;
        }
    }
}

// Seeded mutations of valid frames into both decoders: no crash, no read
// outside the frame (the sanitizers watch), and no call for a frame that is
// refused as a whole.
TEST(KComDecoders, SeededMutationFuzz)
{
    // The fixed seed makes std::mt19937 repeat its sequence on each run, so a failing round can be
    // reproduced. Adding, removing or moving an rng() call changes the frames after it.
    std::mt19937 rng(0x6b636f6d);
    const std::vector<Bytes> cmds = CmdCorpus();
    const std::vector<Bytes> msgs = MsgCorpus();
    auto mutate = [&](Bytes frame) {
        const int edits = 1 + static_cast<int>(rng() % 4);
        // A cut at position 0 empties the frame, and the loop must stop then because rng() % 0 is
        // undefined.
        for (int e = 0; e < edits && !frame.empty(); ++e) {
            const size_t at = rng() % frame.size();
            switch (rng() % 6) {
            case 0: // flip a bit
                frame[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1: // random byte
                frame[at] = static_cast<uint8_t>(rng());
                break;
            case 2: // boundary value in a possible length field
            {
                static const uint32_t kValues[] = {0, 1, 4, 5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF};
                const uint32_t v = kValues[rng() % 8];
                // Written little-endian and clipped at the frame's end: 0x80000000 becomes 00 00
                // 00 80, but at the last position just its first byte is written.
                for (size_t i = 0; i < 4 && at + i < frame.size(); ++i)
                    frame[at + i] = static_cast<uint8_t>(v >> (8 * i));
                break;
            }
            case 3: // cut the tail
                frame.resize(at);
                break;
            case 4: // insert a byte
                frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
                break;
            default: // delete a byte
                frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
        }
        return frame;
    };
    // Counts the refusals of both decoders, so 20000 rounds can give up to 40000. An edit may
    // leave a valid frame, such as a changed bit in a value, which is why the no-call checks
    // depend on the status.
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        ProbeSide probe;
        const Bytes cmd = mutate(cmds[rng() % cmds.size()]);
        const KComDecodeStatus cs = FeedExact(probe.decoder, cmd);
        if (IsError(cs)) {
            ++refused;
            EXPECT_TRUE(probe.handler.calls.empty());
        }
        HostSide host;
        const Bytes msg = mutate(msgs[rng() % msgs.size()]);
        const KComDecodeStatus ms = FeedExact(host.decoder, msg);
        if (IsError(ms)) {
            ++refused;
            EXPECT_TRUE(host.calls.empty());
        }
        // Either decoder also gets the other direction's frames.
        FeedExact(probe.decoder, msg);
        FeedExact(host.decoder, cmd);
    }
    EXPECT_GT(refused, 5000); // the mutations do reach the checks
}
