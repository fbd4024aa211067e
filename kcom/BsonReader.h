#pragma once

#include <cstdint>
#include <string>

// An (address, length) pair naming one document inside a buffer; the empty
// pair is a document without elements.
struct BsonDoc
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// A cursor over the elements of one document, in place: it never copies and
// never owns the bytes. Every length is checked against the document's end
// before it is used; malformed input ends the walk (Malformed() tells so), the
// elements before it having been delivered.
//
//   for (BsonReader r(doc); r.HasElement(); r.Next()) { ... }
class BsonReader
{
public:
    BsonReader() = default;
    BsonReader(const uint8_t* data, uint32_t length) { Init(data, length); }
    explicit BsonReader(BsonDoc doc) { Init(doc.data, doc.length); }

    // Positions the reader on the first element.
    void Init(const uint8_t* data, uint32_t length);
    // Moves to the following element; false once the walk has ended.
    bool Next();

    bool HasElement() const { return value_ != nullptr; }
    // True when the walk ended on bad input rather than at the document's end.
    bool Malformed() const { return malformed_; }

    const char* Key() const { return key_; }
    uint8_t Type() const { return key_ != nullptr ? static_cast<uint8_t>(key_[-1]) : 0; }
    // Byte-for-byte key comparison, terminating zero included.
    bool KeyIs(const char* key) const;

    // Each getter succeeds only on its exact element type and otherwise leaves
    // the out parameter untouched, so a preset default survives a mistyped key.
    bool GetInt32(int32_t* out) const;
    bool GetInt64(int64_t* out) const;
    bool GetBool(bool* out) const;
    // Address of the text bytes inside the document.
    bool GetString(const char** out) const;
    // Copy of the text up to its first zero byte.
    bool GetString(std::string* out) const;
    bool GetBinary(const uint8_t** data, uint32_t* length) const;
    BsonDoc GetDocument(uint8_t type = 0x03, BsonDoc fallback = BsonDoc()) const;

    // The payload readers' form for a key they know: the value, or 0, false or the empty
    // text when the element has another type. Unlike the getters, a mistyped key never
    // leaves a default that is not 0 (such as an equalisation mode of 1) in place.
    void TakeInt32(int32_t* out) const
    {
        if (!GetInt32(out))
            *out = 0;
    }
    // The same for a field whose type is an enum over int32 (any number of the wire is kept).
    template <class E> void TakeInt32As(E* out) const
    {
        int32_t value = 0;
        TakeInt32(&value);
        *out = static_cast<E>(value);
    }
    void TakeInt64(int64_t* out) const
    {
        if (!GetInt64(out))
            *out = 0;
    }
    void TakeBool(bool* out) const
    {
        if (!GetBool(out))
            *out = false;
    }
    void TakeString(std::string* out) const
    {
        if (!GetString(out))
            out->clear();
    }

private:
    void End(bool malformed);

    const char* key_ = nullptr;
    const uint8_t* value_ = nullptr;
    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool malformed_ = false;
};

// Little-endian helpers shared by the payload readers.
inline uint32_t BsonLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t BsonLe64(const uint8_t* p)
{
    return uint64_t(BsonLe32(p)) | uint64_t(BsonLe32(p + 4)) << 32;
}
