/*
 * Checks the packet code in both directions: Segment's cutting, padding, header bytes and packet
 * reuse, then header decoding, Unpack and the size queries on hand-written header words. Counting
 * supplies payload bytes, Received wraps a header word in a full-size packet, and FirstCode
 * reduces a result to one number to compare. The tests share no state.
 */
#include "hwlink/core/LinkPacket.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/PacketSegmenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An empty result gives 0, which the case table for Unpack uses as the code for success.
quint32 FirstCode(const VelRes& res)
{
    return res.Count() > 0 ? res.At(0)->getCode() : 0;
}

std::vector<uint8_t> Counting(uint32_t count)
{
    std::vector<uint8_t> bytes(count);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so data copied from
    // the wrong place shows up: byte 1020, the first of a second packet, is 7141 mod 256 = 229,
    // not 1.
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

TEST(PacketSegmenter, SplitsPayloadsAtTheCapacityOfTheirOptions)
{
    const struct
    {
        // Sizes sit at and just past each capacity, 1020 without sync and 1016 with it. A full
        // packet's field is 4 + 1020 - 1 = 1023, or 1019 with sync; a leftover byte is padded to a
        // word, giving 4 + 4 - 1 = 7.
        uint32_t bytes;
        bool sync;
        std::vector<uint16_t> lengthFields;
    } cases[] = {
        {0, false, {}},
        {1, false, {7}},
        {1020, false, {1023}},
        {1021, false, {1023, 7}},
        {2040, false, {1023, 1023}},
        {1016, true, {1019}},
        {1017, true, {1019, 7}},
    };
    PacketSegmenter segmenter;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, sync " << c.sync);
        const std::vector<uint8_t> payload = Counting(c.bytes);
        const PacketOptions options(c.sync);
        const auto& packets = segmenter.Segment(payload.data(), c.bytes, options, 11);
        ASSERT_EQ(packets.size(), c.lengthFields.size());
        uint32_t offset = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            const LinkPacket& packet = *packets[i];
            EXPECT_EQ(packet.length, c.lengthFields[i]);
            EXPECT_EQ(packet.first, i == 0);
            EXPECT_EQ(packet.last, i + 1 == packets.size());
            EXPECT_EQ(packet.WireLength(options), c.lengthFields[i] + 1u + (c.sync ? 4 : 0));
            const uint8_t* data = packet.buffer + options.HeaderSize();
            // The chunk includes padding, so in the last packet offset + k can pass the caller's
            // bytes, where zeros are expected.
            const uint32_t chunk = packet.Length() - 4;
            for (uint32_t k = 0; k < chunk; ++k) {
                const uint8_t expected = offset + k < c.bytes ? payload[offset + k] : 0;
                ASSERT_EQ(data[k], expected) << "byte " << k << " of packet " << i;
            }
            offset += chunk;
        }
    }
}

TEST(PacketSegmenter, WritesGoldenHeaderBytes)
{
    PacketSegmenter segmenter;
    const std::vector<uint8_t> payload = Counting(1016);
    const auto& withSync = segmenter.Segment(payload.data(), 1016, PacketOptions(true), 11);
    ASSERT_EQ(withSync.size(), 1u);
    const std::vector<uint8_t> syncHead(withSync[0]->buffer, withSync[0]->buffer + 8);
    // After the sync word comes 0x0B009BFB, low byte first: 0x8000 fromHost + 0x1000 first + 0x800
    // last + 0x3FB (1019), under type 0x0B.
    EXPECT_EQ(syncHead, (std::vector<uint8_t>{0xCC, 0xB6, 0xCC, 0xB6, 0xFB, 0x9B, 0x00, 0x0B}));
    EXPECT_EQ(withSync[0]->buffer[8], payload[0]);

    // Two packets of type 13 without sync: first without last, then last without first.
    const std::vector<uint8_t> plain = Counting(1021);
    const auto& split = segmenter.Segment(plain.data(), 1021, PacketOptions(false), 13);
    ASSERT_EQ(split.size(), 2u);
    // 0x93FF is fromHost, first and 1023; 0x8807 is fromHost, last and 7.
    EXPECT_EQ(ReadLe32(split[0]->buffer), 0x0D0093FFu);
    EXPECT_EQ(ReadLe32(split[1]->buffer), 0x0D008807u);
}

TEST(PacketSegmenter, ReusesItsPacketsAcrossSegmentations)
{
    PacketSegmenter segmenter;
    const std::vector<uint8_t> payload = Counting(3000);
    // Copied, not bound by reference: the next Segment clears and refills the segmenter's own
    // list. 3000 bytes make three packets and 1000 make one, which must be the first of the three.
    const std::vector<LinkPacket*> first = segmenter.Segment(payload.data(), 3000, PacketOptions(), 11);
    const auto& again = segmenter.Segment(payload.data(), 1000, PacketOptions(), 11);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first[0]);
}

TEST(PacketSegmenter, ReadsNothingBeyondTheCallersBytes)
{
    // Heap-allocated to the exact size, so a read past it trips the address sanitizer.
    PacketSegmenter segmenter;
    auto* payload = new uint8_t[1021];
    for (int i = 0; i < 1021; ++i)
        payload[i] = 0xA5;
    const auto& packets = segmenter.Segment(payload, 1021, PacketOptions(), 11);
    delete[] payload;
    ASSERT_EQ(packets.size(), 2u);
    const uint8_t* tail = packets[1]->buffer + 4;
    EXPECT_EQ(tail[0], 0xA5);
    EXPECT_EQ(tail[1], 0);
    EXPECT_EQ(tail[2], 0);
    EXPECT_EQ(tail[3], 0);
}

// A received packet of 1032 bytes whose header word is header.
struct Received
{
    // uuid lands in the word after the header, where Unpack reads it for types 0 and 1. The record
    // does not own the bytes, so the vector alone frees them.
    explicit Received(uint32_t header, uint32_t uuid = 0)
    {
        WriteLe32(bytes.data(), header);
        WriteLe32(bytes.data() + 4, uuid);
        record.Attach(bytes.data());
    }
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1032, 0);
    LinkPacket record{false};
};

TEST(LinkPacket, DecodesEveryHeaderField)
{
    // The low half 0xF123 sets bits 12 to 15 and leaves last clear. offset and length both read
    // 0x123 here, and length adds 1.
    Received packet(0x5AB6F123);
    const LinkPacket& p = packet.record;
    EXPECT_EQ(p.offset, 0x123);
    EXPECT_EQ(p.length, 0x124);
    EXPECT_FALSE(p.last);
    EXPECT_TRUE(p.first);
    EXPECT_TRUE(p.bit13);
    EXPECT_TRUE(p.fixedSize);
    EXPECT_TRUE(p.fromHost);
    EXPECT_EQ(p.byte2, 0xB6);
    EXPECT_EQ(p.type, 0xA);
    EXPECT_EQ(p.upperNibble, 0x5);
    EXPECT_FALSE(p.sync);
}

TEST(PacketSegmenter, UnpacksReceivedPackets)
{
    const struct
    {
        const char* what;
        // Data lengths lose 4 header and 4 uuid bytes: 0x407 is 1031, so 1032 - 8 = 1024. Offset
        // 0x300 in a half slot gives 512 - 768, below zero; 0x7FF claims 2048 bytes, above 1032;
        // 0x004 claims 5, leaving 1 for a 4-byte uuid.
        uint32_t header;
        quint32 code;
        int32_t offset; // of the payload in the packet
        int32_t length;
        uint32_t uuid;
    } cases[] = {
        {"message, length field ignored", 0x0C001800, 0, 4, 1020, 0},
        {"IP-mailbox message", 0x0D000010, 0, 4, 1020, 0},
        {"full data slot", 0x00000407, 0, 8, 1024, 77},
        {"short data packet", 0x01000017, 0, 8, 16, 77},
        {"fixed full slot, bits 0-9 an offset", 0x00004410, 0, 8 + 0x10, 1024 - 0x10, 77},
        {"fixed half slot", 0x00004020, 0, 8 + 0x20, 512 - 0x20, 77},
        {"fixed half slot, offset beyond data", 0x00004300, KsErr::PciPacketPayloadSizeInvalid, 0, 0, 77},
        {"data header beyond its slot", 0x000007FF, KsErr::PciPacketPayloadSizeInvalid, 0, 0, 77},
        {"data header shorter than its uuid", 0x00000004, KsErr::PciPacketPayloadSizeInvalid, 0, 0, 77},
        {"host command", 0x0B009BFB, KsErr::PciPacketTypeInvalid, 0, 0, 0},
        {"type 2", 0x02000407, KsErr::PciPacketTypeInvalid, 0, 0, 0},
        {"type 5", 0x05000407, KsErr::PciPacketHeaderSizeInvalid, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Received packet(c.header, 77);
        uint8_t* payload = nullptr;
        int32_t length = -1;
        uint8_t type = 0xFF;
        bool last = true;
        uint32_t uuid = 1;
        const VelRes res = PacketSegmenter::Unpack(packet.record, payload, length, type, last, uuid);
        EXPECT_EQ(type, (c.header >> 24) & 0xF);
        EXPECT_EQ(FirstCode(res), c.code);
        // A refused packet leaves payload null, so only type and code are checked for it.
        if (c.code != 0)
            continue;
        EXPECT_EQ(payload - packet.bytes.data(), c.offset);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(uuid, c.uuid);
        EXPECT_EQ(last, (c.header & 0x800) != 0);
    }
}

TEST(LinkPacket, SizeQueriesRefuseUnknownTypes)
{
    LinkPacket packet(true);
    EXPECT_EQ(packet.type, LinkPacket::kInvalidType);
    EXPECT_EQ(FirstCode(packet.HeaderSize()), KsErr::PciPacketHeaderSizeInvalid);
    EXPECT_EQ(FirstCode(packet.Capacity()), KsErr::PciPacketTypeInvalid);
    packet.type = 12;
    packet.sync = true;
    EXPECT_EQ(packet.HeaderSize().getValue(), 8u);
    // 1024 - 8 = 1016, so a 1016-byte copy just fits and 1017 is refused.
    EXPECT_EQ(packet.PayloadLength().getValue(), 1016);
    EXPECT_TRUE(packet.CopyPayloadIn(Counting(1016).data(), 1016).IsEmpty());
    EXPECT_EQ(FirstCode(packet.CopyPayloadIn(Counting(1017).data(), 1017)),
              KsErr::PciPacketPayloadSizeInvalid);
}

} // namespace
