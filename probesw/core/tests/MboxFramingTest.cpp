/*
 * Pins down the mailbox wire format, from single header words to whole messages. Header tests
 * encode and decode fixed words for the base, host and IP drivers. Framing tests replace the
 * hardware words with an in-memory FIFO, so that a Send fills it and a Receive on the same driver
 * empties it, which shows both the segments and the reassembled message. The self-tests run over
 * the same kind of FIFO, and the host one adds a simulated probe for the control registers.
 */
#include "platform/probe/SimProbe.h"
#include "probesw/core/HostMboxDrv.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/IpMboxDrv.h"
#include "probesw/core/IpMboxMsg.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Host mailbox whose FIFO is a word queue, so that the segmenting send and
// the reassembling receive can be observed and run against each other.
class FifoHostMbox : public HostMboxDrv
{
public:
    std::deque<uint32_t> fifo;

protected:
    void OutputWord(uint32_t w) override { fifo.push_back(w); }
    uint32_t InputWord() override
    {
        // A zero word decodes as a header with an invalid length, so reading past the end produces
        // an error instead of waiting for data.
        if (fifo.empty())
            return 0;
        const uint32_t w = fifo.front();
        fifo.pop_front();
        return w;
    }
};

HostMboxMsg MakeHostMsg(std::size_t size)
{
    HostMboxMsg m;
    m.setType(MboxMsg::kTypeKComMsg);
    m.ResizePayload(static_cast<uint16_t>(size));
    // The pattern repeats every 256 bytes, which does not divide the 1020-byte segment size, so
    // lost or swapped full segments change the content.
    for (std::size_t i = 0; i < size; ++i)
        m.SetByte(i, static_cast<uint8_t>(i * 7 + 1));
    return m;
}

} // namespace

TEST(MboxHeader, BaseEncodingAndHostFlags)
{
    MboxDrv base;
    MboxMsg m;
    m.setType(12);
    m.setIndex(0);
    // Index in the top four bits, type in the next four, and payload + 3 in the low ten: five
    // bytes give 8.
    EXPECT_EQ(base.EncodeHeader(m, 5), 0x0C000008u);
    m.setIndex(3);
    EXPECT_EQ(base.EncodeHeader(m, 0), 0x3C000003u);

    HostMboxDrv host;
    HostMboxMsg h;
    h.setType(12);
    struct Case
    {
        bool first, last;
        uint32_t header;
    };
    // Host headers here carry 0x8000 throughout; 0x1000 marks the first segment and 0x0800 the
    // last. With both flags and five bytes the low half is 0x8000 + 0x1000 + 0x0800 + 8 = 0x9808.
    for (const Case c : {Case{false, false, 0x0C008008u}, Case{true, false, 0x0C009008u},
                         Case{false, true, 0x0C008808u}, Case{true, true, 0x0C009808u}}) {
        h.setFirst(c.first);
        h.setLast(c.last);
        EXPECT_EQ(host.EncodeHeader(h, 5), c.header);
        HostMboxMsg back;
        uint16_t len = 0;
        EXPECT_EQ(host.DecodeHeader(c.header, back, len), 0u);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(back.getFirst(), c.first);
        EXPECT_EQ(back.getLast(), c.last);
    }
}

TEST(MboxHeader, DecodeLengthBoundaries)
{
    MboxDrv drv;
    struct Case
    {
        uint32_t low;
        uint32_t status;
        uint16_t payload;
    };
    // The field is the packet size less one, and the header alone is 4 bytes, so 3 is the smallest
    // valid value and means no payload. The largest, 0x3FF, leaves 1023 - 3 = 1020 bytes.
    for (const Case c :
         {Case{0, ProbeStatus::PlatformMboxCorrupted, 0}, Case{1, ProbeStatus::PlatformMboxCorrupted, 0},
          Case{2, ProbeStatus::PlatformMboxCorrupted, 0}, Case{3, 0, 0}, Case{4, 0, 1},
          Case{0x3FF, 0, 1020}}) {
        MboxMsg m;
        uint16_t len = 99;
        EXPECT_EQ(drv.DecodeHeader(0x5B000000u | c.low, m, len), c.status) << c.low;
        EXPECT_EQ(m.getIndex(), 5) << "index is stored even when the length fails";
        EXPECT_EQ(m.getType(), 11);
        if (c.status == 0) {
            EXPECT_EQ(len, c.payload);
        }
    }
    // Flags are taken also when the length check fails.
    HostMboxDrv host;
    HostMboxMsg h;
    uint16_t len = 0;
    // 0x1801 is both flags plus a length field of 1, which is too short.
    EXPECT_EQ(host.DecodeHeader(0x0C001801u, h, len), ProbeStatus::PlatformMboxCorrupted);
    EXPECT_TRUE(h.getFirst());
    EXPECT_TRUE(h.getLast());
}

TEST(MboxHeader, IpHeaderFields)
{
    IpMboxDrv drv;
    struct Case
    {
        uint32_t header;
        uint32_t status;
        uint8_t counter, subIndex, st;
        uint16_t value;
    };
    // Fields overlap and depend on the type. Type 14 has a 10-bit value from bit 14, whose low
    // eight bits are also read as the counter, and its bits 22 and 23 are not taken as a status.
    // Type 13 has the status there, the counter from bit 14 and the sub-index from bit 10. Type 12
    // yields the counter but no value.
    const Case cases[] = {
        {0x0E000003u | (0x3FFu << 14), 0, 0xFF, 0, 0, 0x3FF},
        {0x0D000003u | (3u << 22), 0, 0x00, 0, 3, 0},
        {0x0D000003u | (0x5Au << 14) | (0x9u << 10), 0, 0x5A, 9, 0, 0},
        {0x0C000003u | (0x12u << 14), 0, 0x12, 0, 0, 0},
        {0x05000003u, ProbeStatus::ImboxUnknownMsgType, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        IpMboxMsg m;
        uint16_t len = 0;
        EXPECT_EQ(drv.DecodeHeader(c.header, m, len), c.status) << std::hex << c.header;
        if (c.status != 0)
            continue;
        EXPECT_EQ(m.getSendCounter(), c.counter) << std::hex << c.header;
        EXPECT_EQ(m.getSubIndex(), c.subIndex);
        EXPECT_EQ(m.getStatus(), c.st);
        EXPECT_EQ(m.getValue(), c.value);
    }

    IpMboxMsg out;
    out.setType(13);
    out.setIndex(2);
    out.setSubIndex(0xA);
    EXPECT_EQ(drv.EncodeHeader(out, 4), 0x2D000000u | 7u | (0xAu << 10));
}

TEST(MboxFraming, PackWordsLeastSignificantByteFirst)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    std::vector<uint32_t> words;
    MboxDrv::PackWords(bytes, 5, words);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x04030201u, 0x00000005u}));
    uint8_t back[5] = {};
    // The byte count, not the word count, limits the output: two words hold eight bytes but only
    // five are written to back.
    MboxDrv::UnpackWords(words.data(), words.size(), back, 5);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(bytes, bytes + 5));
    // words still holds two entries from above, so this also shows that packing replaces old
    // contents.
    MboxDrv::PackWords(bytes, 0, words);
    EXPECT_TRUE(words.empty());
}

TEST(HostMboxDrv, SegmentsLongMessages)
{
    struct Case
    {
        std::size_t size;
        std::vector<uint32_t> headers; // header word of every segment, in order
    };
    // A segment holds up to 1020 bytes. 2041 splits into 1020 + 1020 + 1: first flag only, no
    // flag, then last flag with length 1 + 3 = 4. An empty message still sends one header with
    // both flags.
    const Case cases[] = {
        {0, {0x0C009803u}},
        {5, {0x0C009808u}},
        {1020, {0x0C009BFFu}},
        {1021, {0x0C0093FFu, 0x0C008804u}},
        {2041, {0x0C0093FFu, 0x0C0083FFu, 0x0C008804u}},
    };
    for (const auto& c : cases) {
        FifoHostMbox drv;
        HostMboxMsg msg = MakeHostMsg(c.size);
        ASSERT_EQ(drv.Send(msg), 0u);
        std::vector<uint32_t> headers;
        std::size_t pos = 0;
        while (pos < drv.fifo.size()) {
            const uint32_t h = drv.fifo[pos];
            headers.push_back(h);
            // The field plus one is the packet size including the 4 header bytes. The step adds
            // the header word and the payload rounded up to whole words: 1020 bytes move on by 256
            // words, a single byte by 2.
            const std::size_t payload = (h & 0x3FF) + 1 - 4;
            pos += 1 + (payload + 3) / 4;
        }
        EXPECT_EQ(headers, c.headers) << c.size;

        HostMboxMsg back;
        back.setLast(true); // a stale flag from an earlier message must not end reassembly
        ASSERT_EQ(drv.Receive(back), 0u);
        EXPECT_EQ(back.Payload(), msg.Payload()) << c.size;
        EXPECT_EQ(back.getType(), 12);
        EXPECT_TRUE(drv.fifo.empty());
    }
}

TEST(HostMboxDrv, ReceiveEndsWhenTheLastSegmentNeverComes)
{
    // Always ready but only zero words (headers of length 1), or well-formed
    // segments that never carry the last flag: the receive must give up.
    FifoHostMbox garbage;
    HostMboxMsg msg;
    EXPECT_EQ(garbage.Receive(msg), ProbeStatus::PlatformMboxCorrupted);

    FifoHostMbox endless;
    for (int i = 0; i < 100; ++i) {
        // The length field 7 means four payload bytes, which the next word supplies. When the 100
        // segments are used up, the FIFO returns zero words.
        endless.fifo.push_back(0x0C000000u | (i == 0 ? 0x1000u : 0) | 7); // first on the first, 4 bytes
        endless.fifo.push_back(0x04030201u);
    }
    EXPECT_EQ(endless.Receive(msg), ProbeStatus::PlatformMboxCorrupted);
    EXPECT_LE(msg.PayloadSize(), 0xFFFF);

    // The longest message a 16-bit size allows still arrives whole.
    FifoHostMbox longest;
    // 65535 bytes are 64 full segments of 1020 and a last one of 255.
    HostMboxMsg big = MakeHostMsg(0xFFFF);
    ASSERT_EQ(longest.Send(big), 0u);
    HostMboxMsg back;
    ASSERT_EQ(longest.Receive(back), 0u);
    EXPECT_EQ(back.Payload(), big.Payload());
}

TEST(MboxDrv, BaseDriverSendsNothingAndCannotReceive)
{
    MboxDrv drv;
    MboxMsg m;
    m.ResizePayload(10);
    EXPECT_EQ(drv.Send(m), 0u);
    EXPECT_EQ(drv.Receive(m), ProbeStatus::PlatformMboxCorrupted);
}

TEST(MboxDrv, LoopbackOverFifoPassesAndDetectsCorruption)
{
    FifoHostMbox drv;
    HostMboxMsg tx;
    HostMboxMsg rx;
    EXPECT_EQ(drv.LoopbackTest(tx, rx), 0u);
    EXPECT_EQ(rx.PayloadSize(), 256);

    // A FIFO that flips one payload bit on its way back.
    class Corrupting : public FifoHostMbox
    {
    protected:
        // Five words already queued means this is the sixth: the header and payload bytes 0 to 15
        // have gone before it. Flipping 0x100 changes byte 17, so the framing stays valid and only
        // the comparison of the contents can notice.
        void OutputWord(uint32_t w) override { fifo.push_back(fifo.size() == 5 ? (w ^ 0x100) : w); }
    } bad;
    EXPECT_EQ(bad.LoopbackTest(tx, rx), ProbeStatus::HmboxLoopbackMismatch);
}

TEST(HostMboxDrv, SelfTestLoopsBackThroughTheFifoAndRestoresTheMailbox)
{
    SimProbe probe;
    RegBlock regs;
    // The probe serves the control registers only; the looped data goes through drv.fifo.
    regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
    regs.SetReadCallback(&SimProbe::RegRead, &probe);
    FifoHostMbox drv;
    drv.SetRegs(&regs);
    EXPECT_EQ(drv.SelfTest(), 0u);
    EXPECT_TRUE(drv.fifo.empty());

    // Loopback switched on and off again (register 1 bit 8), then the mailbox
    // is reset and initialised: enabled, 0x3F in register 6.
    std::vector<uint16_t> loopback;
    // Register 1 is written for other purposes too, so the writes are filtered by the mask of the
    // loopback bit.
    for (const auto& a : probe.WritesTo(1))
        if (a.mask == 0x0100)
            loopback.push_back(a.value);
    EXPECT_EQ(loopback, (std::vector<uint16_t>{0x0100, 0x0000}));
    // Checks two bits at once: 0x0100, loopback, is clear and 0x0040, enable, is set.
    EXPECT_EQ(probe.Peek(1) & 0x0140, 0x0040);
    EXPECT_EQ(probe.Peek(6), 0x3F);
    EXPECT_EQ(drv.getFlag(), 1);
}

TEST(IpMboxDrv, SelfTestAndSendCounter)
{
    class FifoIpMbox : public IpMboxDrv
    {
    public:
        std::deque<uint32_t> fifo;

    protected:
        void OutputWord(uint32_t w) override { fifo.push_back(w); }
        uint32_t InputWord() override
        {
            const uint32_t w = fifo.empty() ? 0 : fifo.front();
            if (!fifo.empty())
                fifo.pop_front();
            return w;
        }
    } drv;
    EXPECT_EQ(drv.SelfTest(), 0u);
    EXPECT_EQ(drv.getSendCounter(), 1) << "a successful hardware send counts";
    IpMboxMsg m;
    m.setType(13);
    drv.Send(m);
    // The self-test took its own words out again, so the front word is this message's header. Its
    // counter, in bits 14 to 21, is 1, and the send then raises the driver's counter to 2.
    EXPECT_EQ((drv.fifo.front() >> 14) & 0xFF, 1u) << "the header carries the counter before the send";
    EXPECT_EQ(drv.getSendCounter(), 2);
}
