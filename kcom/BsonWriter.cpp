/*
 * Grows a BSON document in memory one element at a time. The typed appends get their room from
 * AppendElement, which enlarges the buffer if needed, writes type and key, and moves the length
 * and the closing zero; the calling method then fills in the value bytes. A refused append leaves
 * the document as it was, and after Finish the writer refuses further work.
 */
#include "kcom/BsonWriter.h"

#include <cstdlib>
#include <cstring>

namespace {

// Stores byte by byte, so neither the host's byte order nor the alignment of p matters; 0x0102
// becomes 02 01 00 00.
void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe64(uint8_t* p, uint64_t v)
{
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

} // namespace

BsonWriter::BsonWriter()
{
    Init();
}

BsonWriter::~BsonWriter()
{
    Finish();
}

void BsonWriter::Init()
{
    buffer_ = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
    // Without memory the writer starts out finished: appends and GetBuffer fail, and Finish has
    // nothing to free.
    if (buffer_ == nullptr) {
        state_ = kFinishedBit;
        capacity_ = 0;
        return;
    }
    // The empty document is five bytes: the length 5, then the closing zero at offset 4, which
    // state_ records.
    PutLe32(buffer_, 5);
    buffer_[4] = 0;
    state_ = 4;
    capacity_ = kInitialCapacity | kGrowableBit;
}

uint8_t* BsonWriter::AppendElement(const char* key, uint8_t type, uint32_t n)
{
    if (IsFinished() || key == nullptr || key[0] == '\0')
        return nullptr;
    const size_t keyLen = std::strlen(key);
    // The 3 covers the type byte, the key's zero and the new closing zero: in an empty document,
    // key "a" with 4 value bytes needs 4 + 1 + 4 + 3 = 12. The sum is 64-bit so that a large n
    // cannot wrap past the capacity test.
    const uint64_t needed = uint64_t(state_) + keyLen + n + 3;
    uint32_t capacity = capacity_ & kSizeMask;
    if (needed > capacity) {
        if ((capacity_ & kGrowableBit) == 0 || needed > kMaxCapacity)
            return nullptr;
        uint64_t grown = capacity;
        // Doubling starts from 128 and needed is at most 2^30, so grown ends at 2^30 at the
        // latest.
        while (grown < needed)
            grown *= 2;
        // realloc keeps the old block on failure, so buffer_ is replaced only after the check.
        auto* bigger = static_cast<uint8_t*>(std::realloc(buffer_, static_cast<size_t>(grown)));
        if (bigger == nullptr)
            return nullptr;
        buffer_ = bigger;
        capacity = static_cast<uint32_t>(grown);
        capacity_ = capacity | kGrowableBit;
    }
    // The type byte takes the place of the old closing zero.
    uint8_t* p = buffer_ + state_;
    *p++ = type;
    std::memcpy(p, key, keyLen + 1);
    p += keyLen + 1;
    const uint32_t newState = static_cast<uint32_t>(state_ + keyLen + 2 + n);
    // The new length already counts the n value bytes, which are still unset; the caller must
    // write them before the document is read.
    PutLe32(buffer_, newState + 1);
    buffer_[newState] = 0;
    state_ = newState;
    return p;
}

bool BsonWriter::AppendInt32(const char* key, int32_t value)
{
    uint8_t* p = AppendElement(key, kBsonInt32, 4);
    if (p == nullptr)
        return false;
    PutLe32(p, static_cast<uint32_t>(value));
    return true;
}

bool BsonWriter::AppendInt64(const char* key, int64_t value)
{
    uint8_t* p = AppendElement(key, kBsonInt64, 8);
    if (p == nullptr)
        return false;
    PutLe64(p, static_cast<uint64_t>(value));
    return true;
}

bool BsonWriter::AppendBool(const char* key, int value)
{
    uint8_t* p = AppendElement(key, kBsonBool, 1);
    if (p == nullptr)
        return false;
    *p = value != 0 ? 1 : 0;
    return true;
}

bool BsonWriter::AppendString(const char* key, const char* text)
{
    if (text == nullptr)
        text = "";
    const size_t len = std::strlen(text);
    if (len > 0x7FFFFFFEu)
        return false;
    return AppendStringN(key, text, static_cast<uint32_t>(len));
}

bool BsonWriter::AppendStringN(const char* key, const char* bytes, uint32_t length)
{
    // 0x7FFFFFFF would overflow the signed length field once the zero is counted
    if (length > 0x7FFFFFFEu || (bytes == nullptr && length != 0))
        return false;
    // The value is four length bytes, the text and a zero: "abc" takes 8 bytes and stores the
    // length 4.
    uint8_t* p = AppendElement(key, kBsonString, 4 + length + 1);
    if (p == nullptr)
        return false;
    PutLe32(p, length + 1);
    if (length != 0)
        std::memcpy(p + 4, bytes, length);
    p[4 + length] = 0;
    return true;
}

uint8_t* BsonWriter::ReserveBinary(const char* key, uint32_t length, uint8_t subtype)
{
    if (length > 0x7FFFFFFFu)
        return nullptr;
    uint8_t* p = AppendElement(key, kBsonBinary, 4 + 1 + length);
    if (p == nullptr)
        return nullptr;
    PutLe32(p, length);
    p[4] = subtype;
    // For length 0 this is the address of the closing zero, so the caller must write nothing
    // there.
    return p + 5;
}

bool BsonWriter::AppendBinary(const char* key, const void* bytes, uint32_t length, uint8_t subtype)
{
    if (bytes == nullptr && length != 0)
        return false;
    uint8_t* p = ReserveBinary(key, length, subtype);
    if (p == nullptr)
        return false;
    if (length != 0)
        std::memcpy(p, bytes, length);
    return true;
}

bool BsonWriter::AppendDocument(const char* key, uint8_t type, const BsonWriter& source)
{
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // Growing this buffer may move it, which would leave bytes dangling if the writer were its own
    // source.
    if (&source == this || !source.GetBuffer(&bytes, &length))
        return false;
    uint8_t* p = AppendElement(key, type, length);
    if (p == nullptr)
        return false;
    std::memcpy(p, bytes, length);
    return true;
}

bool BsonWriter::GetBuffer(const uint8_t** bytes, uint32_t* length) const
{
    if (IsFinished())
        return false;
    if (bytes != nullptr)
        *bytes = buffer_;
    if (length != nullptr)
        *length = state_ + 1;
    return true;
}

void BsonWriter::Finish()
{
    if (IsFinished())
        return;
    if ((capacity_ & kGrowableBit) != 0)
        std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    state_ |= kFinishedBit;
}
