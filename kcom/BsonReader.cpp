/*
 * Walks the elements of a BSON document in place, without copying it. Init checks the length
 * prefix and already moves to the first element; Next then checks one whole element before it
 * publishes key_ and value_. The getters test the type and rely on those checks for the bounds.
 * Returned pointers lead into the caller's buffer, which must outlive them.
 */
#include "kcom/BsonReader.h"

#include "kcom/BsonWriter.h"

#include <cstring>

void BsonReader::Init(const uint8_t* data, uint32_t length)
{
    key_ = nullptr;
    value_ = nullptr;
    cursor_ = nullptr;
    end_ = nullptr;
    malformed_ = false;
    // Null data counts as an empty document, as does length 0 below; 1 to 3 bytes are malformed.
    if (data == nullptr)
        return;
    if (length < 4) {
        malformed_ = length != 0;
        return;
    }
    const int32_t docLen = static_cast<int32_t>(BsonLe32(data));
    // The sign is tested first, since a negative length would become huge in the cast. Bytes
    // beyond docLen are ignored. For 05 00 00 00 00 the cursor starts at 4, the end is 5, and Next
    // meets the closing zero.
    if (docLen < 4 || static_cast<uint32_t>(docLen) > length) {
        malformed_ = true;
        return;
    }
    cursor_ = data + 4;
    end_ = data + docLen;
    Next();
}

// Clearing end_ makes further Next calls return false, and clearing value_ makes the getters fail.
// The malformed mark stays until the next Init.
void BsonReader::End(bool malformed)
{
    key_ = nullptr;
    value_ = nullptr;
    end_ = nullptr;
    malformed_ = malformed_ || malformed;
}

bool BsonReader::Next()
{
    // Running out of bytes exactly between elements is a normal end, even without a closing zero.
    if (end_ == nullptr || cursor_ >= end_) {
        End(false);
        return false;
    }
    const uint8_t type = *cursor_++;
    if (type == 0) {
        End(false);
        return false;
    }
    const uint8_t* keyStart = cursor_;
    // The search stops at end_, so a key without its zero cannot lead outside the document.
    const void* zero = std::memchr(keyStart, 0, static_cast<size_t>(end_ - keyStart));
    if (zero == nullptr) {
        End(true);
        return false;
    }
    const uint8_t* value = static_cast<const uint8_t*>(zero) + 1;
    const size_t left = static_cast<size_t>(end_ - value);
    size_t size = 0;
    switch (type) {
    case kBsonDouble:
    case kBsonInt64:
        size = 8;
        break;
    case kBsonInt32:
        size = 4;
        break;
    case kBsonBool:
        size = 1;
        break;
    case kBsonUndefined:
    case kBsonNull:
        size = 0;
        break;
    case kBsonString: {
        if (left < 4) {
            End(true);
            return false;
        }
        const int32_t len = static_cast<int32_t>(BsonLe32(value));
        // The length counts the closing zero, so it is at least 1. "hi" has length 3 and size 7.
        // The last byte is read after the bound has been checked.
        if (len < 1 || static_cast<size_t>(len) > left - 4 || value[4 + len - 1] != 0) {
            End(true);
            return false;
        }
        size = 4 + static_cast<size_t>(len);
        break;
    }
    case kBsonDocument:
    case kBsonArray: {
        if (left < 4) {
            End(true);
            return false;
        }
        const int32_t len = static_cast<int32_t>(BsonLe32(value));
        // The length counts its own 4 bytes and the closing zero, hence at least 5. The elements
        // inside are not checked here.
        if (len < 5 || static_cast<size_t>(len) > left || value[len - 1] != 0) {
            End(true);
            return false;
        }
        size = static_cast<size_t>(len);
        break;
    }
    case kBsonBinary: {
        if (left < 4) {
            End(true);
            return false;
        }
        const int32_t len = static_cast<int32_t>(BsonLe32(value));
        // The length leaves out the subtype byte, so 3 data bytes take 8. Testing for that byte
        // first keeps left - 5 from wrapping.
        if (len < 0 || left - 4 < 1 || static_cast<size_t>(len) > left - 5) {
            End(true);
            return false;
        }
        size = 5 + static_cast<size_t>(len);
        break;
    }
    default:
        // An unknown type has no known size, so the walk cannot step over it.
        End(true);
        return false;
    }
    if (size > left) {
        End(true);
        return false;
    }
    // Set after all checks, so a bad element is never visible to the getters.
    key_ = reinterpret_cast<const char*>(keyStart);
    value_ = value;
    cursor_ = value + size;
    return true;
}

bool BsonReader::KeyIs(const char* key) const
{
    return key_ != nullptr && key != nullptr && std::strcmp(key_, key) == 0;
}

// The type must match exactly: a 64-bit value is not narrowed. On failure *out keeps its value, so
// a caller can preset a default.
bool BsonReader::GetInt32(int32_t* out) const
{
    if (value_ == nullptr || Type() != kBsonInt32)
        return false;
    *out = static_cast<int32_t>(BsonLe32(value_));
    return true;
}

bool BsonReader::GetInt64(int64_t* out) const
{
    if (value_ == nullptr || Type() != kBsonInt64)
        return false;
    *out = static_cast<int64_t>(BsonLe64(value_));
    return true;
}

bool BsonReader::GetBool(bool* out) const
{
    if (value_ == nullptr || Type() != kBsonBool)
        return false;
    *out = *value_ != 0;
    return true;
}

bool BsonReader::GetString(const char** out) const
{
    if (value_ == nullptr || Type() != kBsonString)
        return false;
    *out = reinterpret_cast<const char*>(value_ + 4);
    return true;
}

// The copy ends at the first zero: counted bytes a, 0, b, 0 give "a".
bool BsonReader::GetString(std::string* out) const
{
    const char* text = nullptr;
    if (!GetString(&text))
        return false;
    // Next() checked that the counted bytes end with a zero, so strlen stays inside.
    *out = std::string(text);
    return true;
}

// The data starts after 4 length bytes and the subtype, which is not reported.
bool BsonReader::GetBinary(const uint8_t** data, uint32_t* length) const
{
    if (value_ == nullptr || Type() != kBsonBinary)
        return false;
    *data = value_ + 5;
    *length = BsonLe32(value_);
    return true;
}

// The view includes the length prefix, so another reader's Init can take it as it is. A document
// asked for as an array gives the fallback.
BsonDoc BsonReader::GetDocument(uint8_t type, BsonDoc fallback) const
{
    if (value_ == nullptr || Type() != type || (type != kBsonDocument && type != kBsonArray))
        return fallback;
    BsonDoc doc;
    doc.data = value_;
    doc.length = BsonLe32(value_);
    return doc;
}
