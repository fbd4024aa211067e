/*
 * Checks one received frame as a whole and then walks its elements, passing each to the derived
 * decoder's DecodeElement. Decode settles the length field first, then has Validate recurse
 * through the nested documents, and only then lets DecodeElements start. OpenAction and ReadSeqNr
 * are helpers for reading an action's inner document.
 */
#include "kcom/KComActionDecoder.h"

#include "kcom/BsonWriter.h"

const char* KComDecodeStatusText(KComDecodeStatus status)
{
    switch (status) {
    case KComDecodeStatus::Ok:
        return "decoded";
    case KComDecodeStatus::Ignored:
        return "no known action in frame";
    case KComDecodeStatus::Truncated:
        return "frame truncated";
    case KComDecodeStatus::BadLength:
        return "invalid frame length";
    case KComDecodeStatus::TooLarge:
        return "frame too large";
    case KComDecodeStatus::Malformed:
        return "malformed element in frame";
    case KComDecodeStatus::TooDeep:
        return "documents nested too deeply";
    case KComDecodeStatus::ListTooLong:
        return "list longer than 255 entries";
    }
    return "unknown decode status";
}

namespace {

KComDecodeStatus ValidateAt(BsonDoc doc, int depth)
{
    // The frame itself is depth 1, so 32 levels pass and a document at level 33 is refused. This
    // also bounds the recursion on the stack.
    if (depth > kKComMaxNesting)
        return KComDecodeStatus::TooDeep;
    BsonReader r(doc);
    for (; r.HasElement(); r.Next()) {
        if (r.Type() == kBsonDocument || r.Type() == kBsonArray) {
            const KComDecodeStatus inner = ValidateAt(r.GetDocument(r.Type()), depth + 1);
            if (inner != KComDecodeStatus::Ok)
                return inner;
        }
    }
    // The loop ends both at the end of the document and at a bad element; only Malformed tells the
    // two apart.
    return r.Malformed() ? KComDecodeStatus::Malformed : KComDecodeStatus::Ok;
}

} // namespace

KComDecodeStatus KComActionDecoder::Validate(BsonDoc doc)
{
    return ValidateAt(doc, 1);
}

KComDecodeStatus KComActionDecoder::Decode(const uint8_t* bytes, uint32_t length)
{
    if (bytes == nullptr || length < 4)
        return KComDecodeStatus::Truncated;
    if (length > kKComMaxFrame)
        return KComDecodeStatus::TooLarge;
    const int32_t docLen = static_cast<int32_t>(BsonLe32(bytes));
    // Testing the signed value first keeps a negative length from becoming a huge unsigned one in
    // the next comparison.
    if (docLen < 4)
        return KComDecodeStatus::BadLength;
    if (static_cast<uint32_t>(docLen) > length)
        return KComDecodeStatus::Truncated;
    // The view covers the claimed length only: with docLen 60 in a buffer of 64 bytes, the last 4
    // are not looked at.
    const BsonDoc frame{bytes, static_cast<uint32_t>(docLen)};
    const KComDecodeStatus valid = Validate(frame);
    if (valid != KComDecodeStatus::Ok)
        return valid;
    return DecodeElements(frame);
}

KComDecodeStatus KComActionDecoder::DecodeElements(BsonDoc frame)
{
    bool decoded = false;
    KComDecodeStatus refused = KComDecodeStatus::Ok;
    // Keeps the first refusal and lets the walk go on; Ignored changes nothing.
    auto take = [&](KComDecodeStatus s) {
        if (s == KComDecodeStatus::Ok)
            decoded = true;
        else if (s != KComDecodeStatus::Ignored && refused == KComDecodeStatus::Ok)
            refused = s;
    };
    for (BsonReader top(frame); top.HasElement(); top.Next()) {
        if (top.KeyIs("burst")) {
            if (top.Type() != kBsonDocument)
                continue;
            for (BsonReader each(top.GetDocument()); each.HasElement(); each.Next())
                take(DecodeElement(each));
        } else {
            take(DecodeElement(top));
        }
    }
    // A refusal outranks success: one decoded action and one ListTooLong give ListTooLong.
    if (refused != KComDecodeStatus::Ok)
        return refused;
    return decoded ? KComDecodeStatus::Ok : KComDecodeStatus::Ignored;
}

bool KComActionDecoder::OpenAction(const BsonReader& element, const char* tag, BsonReader* inner, int32_t* id)
{
    if (!element.KeyIs(tag) || element.Type() != kBsonDocument)
        return false;
    inner->Init(element.GetDocument().data, element.GetDocument().length);
    // Elements ahead of "id" are skipped for good, since inner only moves forward.
    while (inner->HasElement() && !inner->KeyIs("id"))
        inner->Next();
    if (!inner->HasElement())
        return false;
    *id = 0; // an "id" of another type reads as 0, which no action has
    inner->GetInt32(id);
    inner->Next();
    return true;
}

void KComActionDecoder::ReadSeqNr(const BsonReader& r, uint32_t* seqNr)
{
    int32_t v = 0;
    if (r.GetInt32(&v))
        *seqNr = static_cast<uint32_t>(v);
}
