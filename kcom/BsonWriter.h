#pragma once

#include <cstdint>

// Element type bytes of the BSON subset that KCom frames use.
enum BsonType : uint8_t
{
    kBsonDouble = 0x01,
    kBsonString = 0x02,
    kBsonDocument = 0x03,
    kBsonArray = 0x04,
    kBsonBinary = 0x05,
    kBsonUndefined = 0x06,
    kBsonBool = 0x08,
    kBsonNull = 0x0A,
    kBsonInt32 = 0x10,
    kBsonInt64 = 0x12,
};

// Builds one BSON document in a growable buffer. Between two operations the
// buffer always holds a complete document: the length at offset 0 is
// rewritten after every append, so there is no closing pass. Sub-documents are
// built in a writer of their own and copied in with AppendDocument.
//
// The constructor allocates (Init) and the destructor finishes, so a writer is
// finished exactly once whichever way its scope ends.
class BsonWriter
{
public:
    BsonWriter();
    ~BsonWriter();
    BsonWriter(const BsonWriter&) = delete;
    BsonWriter& operator=(const BsonWriter&) = delete;

    // Returns the address of the n value bytes of the new element, or null.
    uint8_t* AppendElement(const char* key, uint8_t type, uint32_t n);

    bool AppendInt32(const char* key, int32_t value);
    bool AppendInt64(const char* key, int64_t value);
    bool AppendBool(const char* key, int value);
    bool AppendString(const char* key, const char* text);
    bool AppendStringN(const char* key, const char* bytes, uint32_t length);
    bool AppendBinary(const char* key, const void* bytes, uint32_t length, uint8_t subtype = 0);
    // Same element as AppendBinary; the caller fills the returned data bytes.
    uint8_t* ReserveBinary(const char* key, uint32_t length, uint8_t subtype = 0);
    // Copies the source's current document as the value of an element.
    bool AppendDocument(const char* key, uint8_t type, const BsonWriter& source);

    // The bytes stay valid until the next append or Finish.
    bool GetBuffer(const uint8_t** bytes, uint32_t* length) const;
    void Finish();
    bool IsFinished() const { return (state_ & kFinishedBit) != 0; }

    // Bytes currently allocated (for tests of the growth policy).
    uint32_t Capacity() const { return capacity_ & kSizeMask; }

    static constexpr uint32_t kInitialCapacity = 128;
    static constexpr uint32_t kMaxCapacity = 1u << 30;

private:
    void Init();

    static constexpr uint32_t kFinishedBit = 0x80000000u;
    static constexpr uint32_t kGrowableBit = 0x80000000u;
    static constexpr uint32_t kSizeMask = 0x7FFFFFFFu;

    uint8_t* buffer_ = nullptr;
    // bits 0-30: offset of the trailing zero byte; bit 31: finished
    uint32_t state_ = 0;
    // bits 0-30: bytes allocated; bit 31: buffer owned and growable
    uint32_t capacity_ = 0;
};
