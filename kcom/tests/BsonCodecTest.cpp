/*
 * Tests the BSON writer and reader against exact bytes, without the payload classes on top. The
 * writer tests compare finished documents in hexadecimal and check that a refused append changes
 * nothing. The reader tests feed it written or hand-made documents and check which elements it
 * delivers and whether it reports bad input. Two helpers serve both sides: one copies a writer's
 * document out, the other walks a document and records the keys.
 */
#include "TestBytes.h"
#include "kcom/BsonReader.h"
#include "kcom/BsonWriter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the bytes, so the result stays comparable after the writer appends more or its buffer
// moves. Taking the document does not finish the writer; tests go on appending afterwards.
Bytes DocOf(const BsonWriter& w)
{
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(w.GetBuffer(&p, &n));
    return Bytes(p, p + n);
}

// Key and type of every element a walk delivers, and whether it ended malformed.
struct Walk
{
    std::vector<std::string> keys;
    bool malformed = false;
};

Walk WalkOf(const Bytes& doc)
{
    Walk walk;
    BsonReader r(doc.data(), static_cast<uint32_t>(doc.size()));
    // Malformed is read only after the loop, since bad input may show up at a later element than
    // the first.
    for (; r.HasElement(); r.Next())
        walk.keys.push_back(r.Key());
    walk.malformed = r.Malformed();
    return walk;
}

} // namespace

TEST(BsonWriter, NewWriterHoldsTheEmptyDocument)
{
    BsonWriter w;
    // The length counts itself and the final zero byte: 4 + 1 = 5.
    EXPECT_EQ(ToHex(DocOf(w)), "05 00 00 00 00");
}

TEST(BsonWriter, TypedAppendsProduceTheirElementBytes)
{
    BsonWriter w;
    EXPECT_TRUE(w.AppendInt32("a", -2));
    EXPECT_TRUE(w.AppendInt64("b", 0x0102030405060708LL));
    EXPECT_TRUE(w.AppendBool("c", 7)); // any non-zero input is written as 1
    EXPECT_TRUE(w.AppendString("d", "hi"));
    const uint8_t bin[] = {0xAA, 0xBB};
    EXPECT_TRUE(w.AppendBinary("e", bin, 2, 0));
    BsonWriter sub;
    EXPECT_TRUE(w.AppendDocument("f", kBsonDocument, sub));
    // The total is 0x37 = 55: 4 for the length, then 7, 11, 4, 10, 10 and 8 for the elements, and
    // 1 for the terminator. The inner lengths count differently: the string's 3 includes its zero
    // byte, the binary's 2 leaves out the subtype byte, and the document's 5 includes itself.
    EXPECT_EQ(ToHex(DocOf(w)), "37 00 00 00 "
                               "10 61 00 fe ff ff ff "
                               "12 62 00 08 07 06 05 04 03 02 01 "
                               "08 63 00 01 "
                               "02 64 00 03 00 00 00 68 69 00 "
                               "05 65 00 02 00 00 00 00 aa bb "
                               "03 66 00 05 00 00 00 00 "
                               "00");
}

TEST(BsonWriter, EmptyKeyFailsAndLeavesTheDocumentUnchanged)
{
    BsonWriter w;
    w.AppendInt32("x", 1);
    // A separate copy taken before the refused calls; the comparison below would prove nothing if
    // it looked at the writer's own buffer twice.
    const Bytes before = DocOf(w);
    EXPECT_FALSE(w.AppendInt32("", 5));
    EXPECT_EQ(w.AppendElement(nullptr, kBsonInt32, 4), nullptr);
    EXPECT_EQ(DocOf(w), before);
}

TEST(BsonWriter, GrowsByDoublingWithEarlierElementsIntact)
{
    BsonWriter w;
    EXPECT_EQ(w.Capacity(), 128u);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 80; ++i) {
        ASSERT_TRUE(w.AppendInt32("k", i));
        // Records a capacity only when it changes, so the list shows the growth steps and not one
        // entry per append.
        if (capacities.empty() || capacities.back() != w.Capacity())
            capacities.push_back(w.Capacity());
    }
    // Each element takes 7 bytes (type, "k", zero, four for the value), so 80 of them make 5 + 560
    // = 565 bytes: too many for 512, enough room in 1024.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{128, 256, 512, 1024}));
    const Bytes doc = DocOf(w);
    int expected = 0;
    for (BsonReader r(doc.data(), static_cast<uint32_t>(doc.size())); r.HasElement(); r.Next()) {
        int32_t v = -1;
        ASSERT_TRUE(r.GetInt32(&v));
        EXPECT_EQ(v, expected++);
    }
    // Catches a walk that ends early; the checks inside the loop would pass for the elements it
    // did reach.
    EXPECT_EQ(expected, 80);
}

TEST(BsonWriter, AppendBeyondTheCapacityLimitFailsAndKeepsTheWriterUsable)
{
    BsonWriter w;
    EXPECT_EQ(w.ReserveBinary("big", 0x7FFFFFFFu), nullptr);
    // Data as large as the limit itself has to fail, because the element's header and the
    // document's own bytes come on top.
    EXPECT_EQ(w.ReserveBinary("big", BsonWriter::kMaxCapacity), nullptr);
    // The source holds a single character, so the length must be refused before anything is copied
    // from it.
    EXPECT_FALSE(w.AppendStringN("s", "x", 0x7FFFFFFFu));
    EXPECT_TRUE(w.AppendInt32("ok", 1));
    // 13 is the 5-byte empty document plus type, "ok" with its zero byte and the 4-byte value (1 +
    // 3 + 4), so the refused appends left no bytes behind.
    EXPECT_EQ(DocOf(w).size(), 13u);
}

TEST(BsonWriter, FinishedWriterRefusesEverything)
{
    BsonWriter w;
    w.Finish();
    w.Finish(); // a second Finish does nothing
    EXPECT_TRUE(w.IsFinished());
    EXPECT_FALSE(w.AppendInt32("a", 1));
    EXPECT_FALSE(w.GetBuffer(nullptr, nullptr));
    BsonWriter parent;
    // A finished writer has no document to give, so appending it must fail and leave the parent
    // empty.
    EXPECT_FALSE(parent.AppendDocument("sub", kBsonDocument, w));
    EXPECT_EQ(ToHex(DocOf(parent)), "05 00 00 00 00");
}

TEST(BsonReader, GettersMatchOnlyTheirOwnTypeAndKeepThePresetDefault)
{
    BsonWriter w;
    w.AppendInt64("n", 5);
    w.AppendInt32("i", 9);
    const Bytes doc = DocOf(w);
    BsonReader r(doc.data(), static_cast<uint32_t>(doc.size()));
    ASSERT_TRUE(r.HasElement());
    // The presets differ from what a failed getter might write by default, so an overwritten value
    // would show.
    int32_t i32 = 77;
    EXPECT_FALSE(r.GetInt32(&i32));
    EXPECT_EQ(i32, 77);
    bool flag = true;
    EXPECT_FALSE(r.GetBool(&flag));
    EXPECT_TRUE(flag);
    std::string text = "keep";
    EXPECT_FALSE(r.GetString(&text));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(r.GetDocument().data, nullptr);
    int64_t i64 = 0;
    EXPECT_TRUE(r.GetInt64(&i64));
    EXPECT_EQ(i64, 5);
    EXPECT_TRUE(r.KeyIs("n"));
    // Keys must match in full and in case: neither a longer name that starts with the key nor a
    // capital letter will do.
    EXPECT_FALSE(r.KeyIs("n2"));
    EXPECT_FALSE(r.KeyIs("N"));
    ASSERT_TRUE(r.Next());
    EXPECT_TRUE(r.GetInt32(&i32));
    EXPECT_EQ(i32, 9);
    // Reaching the terminator is an ordinary end: Next returns false and Malformed stays false.
    EXPECT_FALSE(r.Next());
    EXPECT_FALSE(r.GetInt32(&i32)); // no current element
    EXPECT_FALSE(r.Malformed());
}

TEST(BsonReader, StringWithEmbeddedZeroReadsUpToIt)
{
    BsonWriter w;
    // The length is passed explicitly so that all five bytes are written; the reader still stops
    // at the first zero, giving "ab".
    w.AppendStringN("s", "ab\0cd", 5);
    const Bytes doc = DocOf(w);
    BsonReader r(doc.data(), static_cast<uint32_t>(doc.size()));
    std::string text;
    ASSERT_TRUE(r.GetString(&text));
    EXPECT_EQ(text, "ab");
}

TEST(BsonReader, NestedDocumentOpensAsItsOwnReader)
{
    BsonWriter inner;
    inner.AppendInt32("x", 3);
    BsonWriter outer;
    outer.AppendDocument("d", kBsonDocument, inner);
    const Bytes doc = DocOf(outer);
    BsonReader r(doc.data(), static_cast<uint32_t>(doc.size()));
    BsonReader nested(r.GetDocument());
    int32_t x = 0;
    ASSERT_TRUE(nested.GetInt32(&x));
    EXPECT_EQ(x, 3);
    // An array element is only handed out when asked for as an array.
    EXPECT_EQ(r.GetDocument(kBsonArray).data, nullptr);
    // An empty BsonDoc is what a failed GetDocument amounts to, so decoders can open the result
    // unchecked and simply find no elements.
    BsonReader none(BsonDoc{});
    EXPECT_FALSE(none.HasElement());
    EXPECT_FALSE(none.Malformed());
}

// Documents built by hand: what the walk delivers before it ends, and whether
// it ended on bad input. Every case runs under the sanitizers, which catch any
// read outside the given bytes.
TEST(BsonReader, RobustnessTable)
{
    struct Case
    {
        const char* name;
        std::string hex;
        std::vector<std::string> keys;
        bool malformed;
    };
    // Each row names the keys delivered before the walk ends. For example, "string after good
    // element" delivers "a", then meets a string of length 2 whose last byte is 0x69 instead of
    // zero, and ends malformed. In "terminator before the end" the zero at the fifth byte ends the
    // walk cleanly, and the bytes after it are ignored. The double row reaches "d" only if 8 bytes
    // are skipped for the double and none for undefined and null.
    const Case cases[] = {
        {"empty document", "05 00 00 00 00", {}, false},
        {"length field 4, no terminator", "04 00 00 00", {}, false},
        {"length below 4", "03 00 00 00 00", {}, true},
        {"negative length", "ff ff ff ff 00", {}, true},
        {"length beyond the buffer", "06 00 00 00 00", {}, true},
        {"buffer shorter than a length field", "05 00", {}, true},
        {"int32 then terminator", "0b 00 00 00 10 61 00 01 00 00 00 00", {"a"}, false},
        {"int32 value cut short", "0a 00 00 00 10 61 00 01 00 00", {}, true},
        {"key without its zero byte", "08 00 00 00 10 61 62 63", {}, true},
        {"string length 0", "0e 00 00 00 02 73 00 00 00 00 00 00 00 00", {}, true},
        {"string not zero-terminated", "0e 00 00 00 02 73 00 02 00 00 00 68 69 00", {}, true},
        {"string longer than the document", "0e 00 00 00 02 73 00 20 00 00 00 68 00 00", {}, true},
        {"string negative length", "0e 00 00 00 02 73 00 fe ff ff ff 68 00 00", {}, true},
        {"string after good element",
         "15 00 00 00 10 61 00 01 00 00 00 02 73 00 02 00 00 00 68 69 00",
         {"a"},
         true},
        {"document length below 5", "0c 00 00 00 03 64 00 04 00 00 00 00", {}, true},
        {"document not zero-terminated", "0d 00 00 00 03 64 00 05 00 00 00 01 00", {}, true},
        {"document longer than parent", "0d 00 00 00 03 64 00 09 00 00 00 00 00", {}, true},
        {"binary negative length", "0d 00 00 00 05 62 00 ff ff ff ff 00 00", {}, true},
        {"binary data cut short", "0e 00 00 00 05 62 00 04 00 00 00 00 01 00", {}, true},
        {"binary without subtype byte", "0b 00 00 00 05 62 00 00 00 00 00", {}, true},
        {"binary of length 0", "0d 00 00 00 05 62 00 00 00 00 00 00 00", {"b"}, false},
        {"length field of a string cut short", "0a 00 00 00 02 73 00 01 00 00", {}, true},
        {"unknown type 0x07", "0b 00 00 00 07 61 00 01 00 00 00 00", {}, true},
        {"unknown type 0x13", "0b 00 00 00 13 61 00 01 00 00 00 00", {}, true},
        {"double, undefined and null are walked",
         "1d 00 00 00 01 61 00 00 00 00 00 00 00 f0 3f 06 62 00 0a 63 00 10 64 00 01 00 00 00 00",
         {"a", "b", "c", "d"},
         false},
        {"bool cut short", "07 00 00 00 08 61 00", {}, true},
        {"terminator before the end", "0a 00 00 00 00 10 61 00 01 00", {}, false},
    };
    for (const Case& c : cases) {
        Bytes doc = HexBytes(c.hex);
        // Copy into an exactly sized heap block so any overrun is caught.
        std::vector<uint8_t> exact(doc.begin(), doc.end());
        const Walk walk = WalkOf(exact);
        // The case name identifies the failing row, and EXPECT lets the remaining rows run.
        EXPECT_EQ(walk.keys, c.keys) << c.name;
        EXPECT_EQ(walk.malformed, c.malformed) << c.name;
    }
}

TEST(BsonReader, NullAddressHasNoElements)
{
    // The length claims 100 bytes, so the reader has to check the address itself before it reads
    // the length field.
    BsonReader r(nullptr, 100);
    EXPECT_FALSE(r.HasElement());
    EXPECT_FALSE(r.Next());
}
