#pragma once

#include "kcom/BsonReader.h"

#include <cstdint>

// Outcome of decoding one frame. Frames come from outside the process, so a
// frame is checked whole before anything of it is acted on: every error
// status means that no handler operation was called for it.
enum class KComDecodeStatus
{
    Ok,          // at least one action was decoded and handed on
    Ignored,     // a valid frame without an action this decoder knows
    Truncated,   // fewer bytes than the frame's length field claims, or none at all
    BadLength,   // a length field below the 4 bytes of a document
    TooLarge,    // above kKComMaxFrame
    Malformed,   // an element whose length, terminator or type is invalid
    TooDeep,     // documents nested deeper than kKComMaxNesting
    ListTooLong, // an 8-bit-indexed list beyond 255 entries (that action is refused)
};

const char* KComDecodeStatusText(KComDecodeStatus status);

// Largest frame a decoder accepts, and the deepest nesting of documents in it
// (the capture configuration, the deepest payload, uses 9 levels).
constexpr uint32_t kKComMaxFrame = 16u * 1024 * 1024;
constexpr int kKComMaxNesting = 32;

// Walks a frame's top-level elements ("burst" documents opened one level) and
// hands each to DecodeElement.
class KComActionDecoder
{
public:
    virtual ~KComActionDecoder() = default;

    // The bytes are only read during the call.
    KComDecodeStatus Decode(const uint8_t* bytes, uint32_t length);
    // A frame that has already been checked (Decode does that).
    KComDecodeStatus DecodeElements(BsonDoc frame);

    // Structure check of a document and every document inside it.
    static KComDecodeStatus Validate(BsonDoc doc);
    // A "seqNr" element: the int32's bit pattern; another type leaves seqNr.
    static void ReadSeqNr(const BsonReader& r, uint32_t* seqNr);

protected:
    // Ok when an action was handed on, Ignored when the element is not one.
    virtual KComDecodeStatus DecodeElement(const BsonReader& element) = 0;

    // Opens the element's inner document when its key is tag and its type is
    // document, and positions inner on the element after the first "id". False
    // when there is no such "id".
    static bool OpenAction(const BsonReader& element, const char* tag, BsonReader* inner, int32_t* id);
};
