/*
 * Feeds hand-built blocks through a real segmenter and decoder and compares what the sink
 * recorded: samples for commands, types and codes for messages. Blocks are built slot by slot with
 * PutSlot, and some tests then overwrite a header word or cut the block short to reach the error
 * and edge paths. Two tests also check that the process-wide pool has no stream buffer left in
 * use.
 */
#include "hwlink/msg/PciDataDecoder.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/usb/tests/UsbTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The decoder comes last because it is given the addresses of the segmenter and the sink, which
// must outlive it.
struct DecoderRig
{
    void Decode(std::vector<uint8_t>& block) { decoder.Decode(block.data(), quint32(block.size())); }

    PacketSegmenter segmenter;
    UsbSink sink;
    PciDataDecoder decoder{&segmenter, &sink};
};

// The expected bytes of a stream: the data of the listed packets, joined in the order given.
std::vector<uint8_t> Joined(uint32_t stream, std::initializer_list<uint32_t> packets)
{
    std::vector<uint8_t> data;
    for (uint32_t p : packets) {
        const auto part = PacketData(stream, p);
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

TEST(PciDataDecoder, SixtyFourFullPacketsOfOneStreamGiveOneCommandOf65536Bytes)
{
    DecoderRig rig;
    std::vector<uint8_t> block;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 64; ++i) {
        // The arguments after the slot index are the packet type, the capture unit, the data and
        // the last flag.
        PutSlot(block, i, 0, 7, PacketData(1, i), i == 63);
        const auto part = PacketData(1, i);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // 64 slots of 1032 bytes, of which 64 * 1024 = 65536 are data.
    ASSERT_EQ(block.size(), 66048u);
    rig.Decode(block);
    ASSERT_EQ(rig.sink.samples.size(), 1u);
    EXPECT_EQ(rig.sink.samples[0].uuid, 7u);
    EXPECT_EQ(rig.sink.samples[0].dataType, 0u);
    EXPECT_TRUE(rig.sink.samples[0].last);
    EXPECT_EQ(rig.sink.samples[0].data, expected);
    // The pool outlives the test, so a buffer that Decode failed to release would show up here.
    EXPECT_EQ(BufferPool::Instance().InUse(PciDataDecoder::kStreamCapacity, BufferPool::Use::SampleStream),
              0u);
}

TEST(PciDataDecoder, StreamsAreTheirTypeAndUnitInOrderOfFirstAppearance)
{
    DecoderRig rig;
    std::vector<uint8_t> block;
    // Unit A (1) and unit B (2) interleaved, then unit A again with type 1.
    PutSlot(block, 0, 0, 1, PacketData(1, 0), false);
    PutSlot(block, 1, 0, 2, PacketData(2, 0), false);
    PutSlot(block, 2, 0, 1, PacketData(1, 1), false);
    PutSlot(block, 3, 0, 2, PacketData(2, 1), false);
    // Same unit as slot 0 but another type, so it opens a third stream instead of extending the
    // first.
    PutSlot(block, 4, 1, 1, PacketData(3, 0), true);
    rig.Decode(block);
    ASSERT_EQ(rig.sink.samples.size(), 3u);
    EXPECT_EQ(rig.sink.samples[0].uuid, 1u);
    EXPECT_EQ(rig.sink.samples[0].data, Joined(1, {0, 1}));
    EXPECT_EQ(rig.sink.samples[1].uuid, 2u);
    EXPECT_EQ(rig.sink.samples[1].data, Joined(2, {0, 1}));
    EXPECT_EQ(rig.sink.samples[2].uuid, 1u);
    EXPECT_EQ(rig.sink.samples[2].dataType, 1u);
    // Only the stream of the packet flagged last carries the flag.
    EXPECT_FALSE(rig.sink.samples[0].last);
    EXPECT_TRUE(rig.sink.samples[2].last);
}

TEST(PciDataDecoder, PacketsAfterTheLastFlagAreNotLookedAt)
{
    DecoderRig rig;
    std::vector<uint8_t> block;
    for (uint32_t i = 0; i < 3; ++i)
        PutSlot(block, i, 0, 5, PacketData(5, i), i == 2);
    // A packet of type 12 that would spoil the block, were it read.
    PutSlot(block, 3, 12, 5, PacketData(5, 3), false);
    // A valid packet of the same stream: reading on would lengthen the data even without an error.
    PutSlot(block, 4, 0, 5, PacketData(5, 4), false);
    rig.Decode(block);
    ASSERT_EQ(rig.sink.samples.size(), 1u);
    EXPECT_EQ(rig.sink.samples[0].data, Joined(5, {0, 1, 2}));
    // No message was sent, so the type 12 packet was not unpacked.
    EXPECT_TRUE(rig.sink.types.empty());
}

TEST(PciDataDecoder, ABadPacketDropsTheWholeBlockWithOneCorruptedMessage)
{
    struct Case
    {
        const char* name;
        uint32_t header; // the third packet's header word
        quint32 code;
    };
    // The top byte of the header word is the packet type. Types 12 and 5 expect different codes,
    // so at least one of them is refused by Unpack and not by the decoder's own check.
    const Case cases[] = {
        {"type 12", 0x0C000407, 0x8003101C},
        {"type 5", 0x05000407, 0x8003101A},
        // A fixedSize half slot holds 512 data bytes, fewer than its offset of 0x3FF.
        {"offset beyond its data", 0x000043FF, 0x8003101B},
    };
    for (const Case& c : cases) {
        DecoderRig rig;
        std::vector<uint8_t> block;
        // The last flag sits on the fourth packet, so the third is reached and two good ones
        // precede it.
        for (uint32_t i = 0; i < 4; ++i)
            PutSlot(block, i, 0, 9, PacketData(9, i), i == 3);
        // Slot 2 starts at byte 2064 with its header; the data behind it stays as built.
        WriteLe32(block.data() + 2 * 1032, c.header);
        rig.Decode(block);
        // The two good packets already gathered must not come out as a command.
        EXPECT_TRUE(rig.sink.samples.empty()) << c.name;
        ASSERT_EQ(rig.sink.types.size(), 1u) << c.name;
        EXPECT_EQ(rig.sink.types[0], HwMsgPciCorrupted::kType) << c.name;
        EXPECT_EQ(rig.sink.codes[0], c.code) << c.name;
    }
    // Checked after all the cases: the error path has to release its accumulators too.
    EXPECT_EQ(BufferPool::Instance().InUse(PciDataDecoder::kStreamCapacity, BufferPool::Use::SampleStream),
              0u);
}

TEST(PciDataDecoder, AFixedSizePacketsDataStartsAtItsOffset)
{
    DecoderRig rig;
    std::vector<uint8_t> block;
    PutSlot(block, 0, 0, 4, PacketData(4, 0), true);
    // fixedSize, full slot (bit 10), offset 0x10, last, type 0.
    WriteLe32(block.data(), 0x00004C10);
    rig.Decode(block);
    ASSERT_EQ(rig.sink.samples.size(), 1u);
    const auto all = PacketData(4, 0);
    // The first 16 of the slot's 1024 data bytes are skipped, leaving 1008.
    EXPECT_EQ(rig.sink.samples[0].data, std::vector<uint8_t>(all.begin() + 0x10, all.end()));
}

TEST(PciDataDecoder, ARemainderAfterTheLastWholePacketIsIgnored)
{
    DecoderRig rig;
    std::vector<uint8_t> block;
    PutSlot(block, 0, 0, 3, PacketData(3, 0), false);
    PutSlot(block, 1, 0, 3, PacketData(3, 1), true);
    // 2000 = 1032 + 968, which cuts the second packet short.
    block.resize(2000);
    rig.Decode(block);
    ASSERT_EQ(rig.sink.samples.size(), 1u);
    EXPECT_EQ(rig.sink.samples[0].data, PacketData(3, 0));
    // The last flag was on the packet cut off, so the stream is not marked last.
    EXPECT_FALSE(rig.sink.samples[0].last);
}

} // namespace
