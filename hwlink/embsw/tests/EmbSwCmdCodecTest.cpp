/*
 * Pins down the exact bits the codec puts on the link and accepts from it: register and DRP
 * commands, their read replies and IP-mailbox messages. The tests compare whole words, try input
 * just beyond the accepted range, and check that a refused call leaves the output or the batch as
 * it was. The codec recycles its command buffers, so a returned command holds only until the next
 * encode.
 */
#include "hwlink/embsw/EmbSwCmdCodec.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/LinkPacket.h"
#include "probesw/core/IpMboxDrv.h"
#include "probesw/core/IpMboxMsg.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gives 0 for an empty result, so the tables below can use 0 as the code for success.
quint32 FirstCode(const VelRes& res)
{
    return res.Count() > 0 ? res.At(0)->getCode() : 0;
}

// Counts whole words only: a buffer of 9 bytes gives two words and leaves out the last byte.
std::vector<uint32_t> Words(const EmbSwCmdBuffer& buffer)
{
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < buffer.length / 4; ++i)
        words.push_back(buffer.Word(i));
    return words;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t i = 0;
    for (uint32_t word : words)
        WriteLe32(bytes.data() + 4 * i++, word);
    return bytes;
}

TEST(EmbSwCmdCodec, EncodesMmrCommandWords)
{
    EmbSwCmdCodec codec;
    VelRes res;
    const auto& one = codec.EncodeMmrRead(0x123, 1, false, res);
    ASSERT_EQ(one.size(), 1u);
    // The id stands in the top byte, the address in bits 12 to 23, and the low bits hold 4 * count
    // + 3: 1 << 24 | 0x123 << 12 | 7 is 0x01123007.
    EXPECT_EQ(Words(*one[0]), (std::vector<uint32_t>{0x01123007}));
    // Little-endian on the link.
    EXPECT_EQ(std::vector<uint8_t>(one[0]->bytes, one[0]->bytes + 4),
              (std::vector<uint8_t>{0x07, 0x30, 0x12, 0x01}));

    const auto& two = codec.EncodeMmrRead(0x123, 2, true, res);
    ASSERT_EQ(two.size(), 1u);
    // Two registers give 4 * 2 + 3 = 0x00B, and the flag adds 0xC00.
    EXPECT_EQ(Words(*two[0]), (std::vector<uint32_t>{0x01123C0B}));

    const uint16_t values[] = {0x1234};
    const uint16_t masks[] = {0xFFFF};
    const auto& write = codec.EncodeMmrWrite(0x010, values, masks, 1, false, res);
    ASSERT_EQ(write.size(), 1u);
    // Each value word carries the mask in its upper half and the value in its lower half.
    EXPECT_EQ(Words(*write[0]), (std::vector<uint32_t>{0x00010007, 0xFFFF1234}));
    EXPECT_TRUE(res.IsEmpty());
}

TEST(EmbSwCmdCodec, RefusesAddressesAndCountsThatDoNotFit)
{
    // 254 entries cover the largest write count in the table, including the one that must be
    // refused.
    const std::vector<uint16_t> values(254, 1);
    const struct
    {
        const char* what;
        bool read;
        uint32_t address;
        uint32_t count;
        quint32 code;
    } cases[] = {
        {"read of the highest register", true, 0xFFF, 1, 0},
        {"read above 12 bits", true, 0x1000, 1, KsErr::RegAccessAddressOutOfRange},
        {"write above 12 bits", false, 0x1123, 1, KsErr::RegAccessAddressOutOfRange},
        {"read of 254 registers", true, 0x100, 254, 0},
        {"read of 255 registers", true, 0x100, 255, KsErr::RegAccessCountOutOfRange},
        {"read of none", true, 0x100, 0, KsErr::RegAccessCountOutOfRange},
        {"write of 253 registers", false, 0x100, 253, 0},
        {"write of 254 registers", false, 0x100, 254, KsErr::RegAccessCountOutOfRange},
    };
    EmbSwCmdCodec codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VelRes res;
        const auto& used =
            c.read ? codec.EncodeMmrRead(c.address, c.count, false, res)
                   : codec.EncodeMmrWrite(c.address, values.data(), values.data(), c.count, false, res);
        EXPECT_EQ(FirstCode(res), c.code);
        EXPECT_EQ(used.size(), c.code == 0 ? 1u : 0u);
        if (c.code == 0 && !c.read) {
            // One header word and one word per register: 253 registers make 4 + 4 * 253 = 1016
            // bytes.
            EXPECT_EQ(used[0]->length, 4 + 4 * c.count);
        }
    }
}

TEST(EmbSwCmdCodec, BatchesDrpCommandsUpTo127Writes)
{
    EmbSwCmdCodec codec;
    bool full = true;
    EXPECT_TRUE(codec.EncodeDrpWrite(false, 2, 1, 3, 0x05A, 0x00AB, 0x00FF, full).IsEmpty());
    EXPECT_FALSE(full);
    // Below the id, the address takes bits 0 to 9, the third selector starts at bit 10, the second
    // at bit 13 and the first at bit 15: 2 << 15 | 1 << 13 | 3 << 10 | 0x05A is 0x12C5A.
    EXPECT_EQ(Words(codec.Batch()), (std::vector<uint32_t>{0x10012C5A, 0x00FF00AB}));
    // Flag and the widest selectors.
    codec.ResetBatch();
    codec.EncodeDrpWrite(true, 0xF, 0x3, 0x7, 0x3FF, 0, 0, full);
    // The largest selectors and address fill bits 0 to 18 and the flag takes bit 19, so nothing
    // spills into the id.
    EXPECT_EQ(codec.Batch().Word(0), 0x100FFFFFu);

    codec.ResetBatch();
    // A write takes 8 bytes, so 126 writes make 1008 bytes and the 127th makes 1016, where full
    // turns true.
    for (int i = 0; i < 126; ++i)
        codec.EncodeDrpWrite(false, 0, 0, 0, 1, 2, 3, full);
    EXPECT_EQ(codec.Batch().length, 1008u);
    EXPECT_FALSE(full);
    EXPECT_TRUE(codec.EncodeDrpWrite(false, 0, 0, 0, 1, 2, 3, full).IsEmpty());
    EXPECT_EQ(codec.Batch().length, 1016u);
    EXPECT_TRUE(full);

    // A full batch takes nothing more.
    EXPECT_EQ(FirstCode(codec.EncodeDrpWrite(false, 0, 0, 0, 1, 2, 3, full)), KsErr::RegAccessDrpBatchFull);
    VelRes res;
    // Reads go into the same batch as writes, so a full batch refuses a read too and keeps its
    // length.
    EXPECT_EQ(codec.EncodeDrpRead(false, 0, 0, 0, 1, res).length, 1016u);
    EXPECT_EQ(FirstCode(res), KsErr::RegAccessDrpBatchFull);

    codec.ResetBatch();
    VelRes read;
    const EmbSwCmdBuffer& batch = codec.EncodeDrpRead(false, 2, 1, 3, 0x05A, read);
    EXPECT_EQ(Words(batch), (std::vector<uint32_t>{0x11012C5A}));
    VelRes wide;
    codec.EncodeDrpRead(false, 0, 0, 0, 0x400, wide);
    EXPECT_EQ(FirstCode(wide), KsErr::RegAccessAddressOutOfRange);
    // The refused address adds nothing, so the batch still holds just the one word of the first
    // read.
    EXPECT_EQ(codec.Batch().length, 4u);
}

TEST(EmbSwCmdCodec, DecodesMmrReadReplies)
{
    // The header word has the command's layout, and its low bits 0x00B are the reply's 12 bytes
    // less one. The upper halves 0xDEAD and 0xBEEF must not show up in the decoded values.
    const std::vector<uint8_t> reply = Bytes({0x0112300B, 0xDEAD0011, 0xBEEF0022});
    uint16_t values[2] = {0x5555, 0x5555};
    EXPECT_TRUE(
        EmbSwCmdCodec::DecodeMmrReadReply(reply.data(), uint32_t(reply.size()), 0x123, values, 2).IsEmpty());
    EXPECT_EQ(values[0], 0x0011);
    EXPECT_EQ(values[1], 0x0022);
    EXPECT_EQ(EmbSwCmdCodec::ReplyId(reply.data(), 12), EmbSwCmdCodec::MmrRead);
    EXPECT_EQ(EmbSwCmdCodec::ReplyId(reply.data(), 3), EmbSwCmdCodec::UnknownCommand);

    const struct
    {
        const char* what;
        uint32_t address;
        uint32_t length;
        uint32_t count;
        quint32 code;
    } refused[] = {
        {"another address", 0x124, 12, 2, KsErr::UsbMmrReadAddressMismatch},
        {"more values than requested", 0x123, 12, 1, KsErr::RegAccessReplyLengthMismatch},
        {"fewer values than requested", 0x123, 12, 3, KsErr::RegAccessReplyLengthMismatch},
        {"length field beyond the bytes received", 0x123, 8, 2, KsErr::RegAccessReplyLengthMismatch},
        {"no word at all", 0x123, 2, 2, KsErr::RegAccessReplyLengthMismatch},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // The fill pattern shows that a refused reply stores nothing, even when only its length is
        // wrong.
        uint16_t untouched[3] = {0x5555, 0x5555, 0x5555};
        const VelRes res =
            EmbSwCmdCodec::DecodeMmrReadReply(reply.data(), c.length, c.address, untouched, c.count);
        EXPECT_EQ(FirstCode(res), c.code);
        EXPECT_EQ(untouched[0], 0x5555);
        EXPECT_EQ(untouched[1], 0x5555);
    }
    uint16_t value = 0;
    const VelRes mismatch = EmbSwCmdCodec::DecodeMmrReadReply(reply.data(), 12, 0x124, &value, 2);
    ASSERT_EQ(mismatch.Count(), 1);
    EXPECT_EQ(mismatch.At(0)->getText(),
              "The received MMR read address (0x00000123) does not match the requested "
              "address (0x00000124.");
    EXPECT_EQ(mismatch.At(0)->getSeverity(), VelResEntry::Error);
}

TEST(EmbSwCmdCodec, DecodesDrpReadReplies)
{
    const std::vector<uint8_t> reply = Bytes({0x1100005A, 0x0000BEEF});
    uint32_t value = 7;
    EXPECT_TRUE(EmbSwCmdCodec::DecodeDrpReadReply(reply.data(), 8, 0x05A, &value).IsEmpty());
    EXPECT_EQ(value, 0xBEEFu);
    // Set back to a number the reply does not contain, so the last check covers both refusals.
    value = 7;
    EXPECT_EQ(FirstCode(EmbSwCmdCodec::DecodeDrpReadReply(reply.data(), 8, 0x05B, &value)),
              KsErr::UsbMmrReadAddressMismatch);
    EXPECT_EQ(FirstCode(EmbSwCmdCodec::DecodeDrpReadReply(reply.data(), 4, 0x05A, &value)),
              KsErr::RegAccessReplyLengthMismatch);
    EXPECT_EQ(value, 7u);
}

TEST(EmbSwCmdCodec, EncodesIpMailboxMessagesBehindTheDriversHeader)
{
    IpMboxDrv driver;
    IpMboxMsg msg;
    msg.setType(13);
    msg.setIndex(2);
    msg.setSubIndex(5);
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    msg.SetPayload(payload, sizeof(payload));
    EmbSwCmdCodec codec;
    VelRes res;
    const auto& used = codec.EncodeIpMboxMsg(msg, driver, res);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0]->length, 9u);
    EXPECT_EQ(used[0]->Word(0), driver.EncodeHeader(msg, 5));
    // This is 2 << 28 | 13 << 24 | 5 << 10 | 8: index, type, subindex, and the command's 9 bytes
    // less one.
    EXPECT_EQ(used[0]->Word(0), 0x2D001408u);
    EXPECT_EQ(std::vector<uint8_t>(used[0]->bytes + 4, used[0]->bytes + 9),
              std::vector<uint8_t>(payload, payload + 5));

    // With its 4-byte header this message would take 1017 bytes, one more than the longest
    // commands accepted above.
    std::vector<uint8_t> big(1013, 9);
    msg.SetPayload(big.data(), big.size());
    EXPECT_TRUE(codec.EncodeIpMboxMsg(msg, driver, res).empty());
    // The accepted message used the same res, so finding this code first also shows that the
    // earlier encode reported nothing.
    EXPECT_EQ(FirstCode(res), KsErr::RegAccessIpMboxMsgTooLong);
}

TEST(EmbSwCmdCodec, KeepsACommandUntilTheNextEncode)
{
    EmbSwCmdCodec codec;
    VelRes res;
    EmbSwCmdBuffer* first = codec.EncodeMmrRead(0x001, 1, false, res)[0];
    EmbSwCmdBuffer* second = codec.EncodeMmrRead(0x002, 1, false, res)[0];
    // Both calls return the same buffer, which now holds 1 << 24 | 0x002 << 12 | 7; the first
    // command is gone.
    EXPECT_EQ(first, second); // recycled
    EXPECT_EQ(second->Word(0), 0x01002007u);
}

TEST(EmbSwCmdCodec, NamesCommandIds)
{
    const struct
    {
        uint32_t id;
        const char* name;
    } cases[] = {{0, "MmrWrite"},           {1, "MmrRead"},
                 {16, "DrpWrite"},          {17, "DrpRead"},
                 {48, "FlashErase"},        {49, "FlashPageProgram"},
                 {50, "FlashPageRead"},     {255, "UnknownCommand"},
                 {2, "Command id unknown"}, {1000, "Command id unknown"}};
    // 255 has a name of its own, while ids without one, such as 2 and 1000, share a fallback text.
    for (const auto& c : cases)
        EXPECT_STREQ(EmbSwCmdCodec::CmdName(c.id), c.name) << c.id;
}

} // namespace
