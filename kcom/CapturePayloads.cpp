/*
 * Converts capture payloads to named BSON sub-documents and back. Encode hands KComAppendSubDoc a
 * function that appends the fields in a fixed order; Decode walks the elements in whatever order
 * they come, skips unknown keys and leaves members without an element unchanged. Decoding into a
 * used object therefore mixes old and new values. Ranges and the sample count list travel as
 * comma-separated decimal text, which the helpers at the top split and parse.
 */
#include "kcom/CapturePayloads.h"

namespace {

// Parses one part of a range or list text: plain unsigned decimal, no sign,
// no blanks, at most 64 bits. False for anything else.
bool ParseDecimal(const std::string& text, uint64_t* out)
{
    if (text.empty())
        return false;
    // Collected locally, so the caller's number is untouched when a later character is refused.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // True exactly when value * 10 + digit would exceed 64 bits, tested without overflowing.
        // After 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Gives one part more than there are commas and keeps empty parts: "1,,2" yields "1", "" and "2",
// and an empty text yields one empty part. ParseDecimal refuses the empty ones, so a stray comma
// is noticed instead of skipped.
std::vector<std::string> SplitAtCommas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

// "8,1024" becomes (8, 1024); a missing part, a third part or a part that is no number gives (0,
// 0). The order of the two bounds is not checked.
KComRange RangeFromText(const std::string& text)
{
    const std::vector<std::string> parts = SplitAtCommas(text);
    KComRange range{0, 0};
    if (parts.size() != 2 || !ParseDecimal(parts[0], &range.first) || !ParseDecimal(parts[1], &range.second))
        return KComRange{0, 0};
    return range;
}

} // namespace

bool CaptureUnitRun::AddUuid(int32_t uuid)
{
    // Keeps the list within reach of the 8-bit index that GetUuid takes. Duplicates are accepted.
    if (uuids_.size() >= kKComMaxIndexedList)
        return false;
    uuids_.push_back(uuid);
    return true;
}

void CaptureUnitRun::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "CaptureUnitRun", [this](BsonWriter& w) {
        w.AppendInt32("action", action_);
        w.AppendBool("sync", sync_);
        KComWriteInt32List(w, "uuids", uuids_);
    });
}

bool CaptureUnitRun::Decode(BsonDoc doc)
{
    // Reports on the list size alone; action and sync are stored even when the list is refused.
    bool withinLimit = true;
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("action")) {
            r.TakeInt32(&action_);
        } else if (r.KeyIs("sync")) {
            r.TakeBool(&sync_);
        } else if (r.KeyIs("uuids")) {
            // The element replaces the whole list, unlike AddUuid, which extends it, so the limit
            // has to be tested again here.
            uuids_ = KComReadInt32List(r);
            if (uuids_.size() > kKComMaxIndexedList) {
                uuids_.clear();
                withinLimit = false;
            }
        }
    }
    return withinLimit;
}

void CaptureState::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "CaptureState", [this](BsonWriter& w) {
        w.AppendInt32("state", static_cast<int32_t>(state_));
        w.AppendInt64("captureNr", captureNr_);
        w.AppendInt64("sampleNr", sampleNr_);
        w.AppendBool("overflow", overflow_);
    });
}

// A known key with the wrong element type resets its member to 0 or false, whereas a missing key
// leaves it alone. A state number outside the enum's names is kept as it came.
void CaptureState::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("state"))
            r.TakeInt32As(&state_);
        else if (r.KeyIs("captureNr"))
            r.TakeInt64(&captureNr_);
        else if (r.KeyIs("sampleNr"))
            r.TakeInt64(&sampleNr_);
        else if (r.KeyIs("overflow"))
            r.TakeBool(&overflow_);
    }
}

// Each value is written whether or not its "Changed" flag is set; the flag travels beside it for
// the receiver to judge.
void DataAndTriggerReq::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "DataAndTriggerReq", [this](BsonWriter& w) {
        w.AppendInt32("sampleWidth", sampleWidth_);
        w.AppendInt32("ipMemorySize", ipMemorySize_);
        w.AppendInt32("probeMemorySize", probeMemorySize_);
        w.AppendBool("init", init_);
        w.AppendInt32("transferType", transferType_);
        w.AppendBool("transferTypeChanged", transferTypeChanged_);
        w.AppendInt64("nrOfCaptures", nrOfCaptures_);
        w.AppendBool("nrOfCapturesChanged", nrOfCapturesChanged_);
        w.AppendInt64("samplesPerCapture", samplesPerCapture_);
        w.AppendBool("samplesPerCaptureChanged", samplesPerCaptureChanged_);
        w.AppendInt64("triggerPosition", triggerPosition_);
        w.AppendBool("triggerPositionChanged", triggerPositionChanged_);
        w.AppendInt32("ipType", static_cast<int32_t>(ipType_));
    });
}

void DataAndTriggerReq::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("sampleWidth"))
            r.TakeInt32(&sampleWidth_);
        else if (r.KeyIs("ipMemorySize"))
            r.TakeInt32(&ipMemorySize_);
        else if (r.KeyIs("probeMemorySize"))
            r.TakeInt32(&probeMemorySize_);
        else if (r.KeyIs("init"))
            r.TakeBool(&init_);
        else if (r.KeyIs("transferType"))
            r.TakeInt32(&transferType_);
        else if (r.KeyIs("transferTypeChanged"))
            r.TakeBool(&transferTypeChanged_);
        else if (r.KeyIs("nrOfCaptures"))
            r.TakeInt64(&nrOfCaptures_);
        else if (r.KeyIs("nrOfCapturesChanged"))
            r.TakeBool(&nrOfCapturesChanged_);
        else if (r.KeyIs("samplesPerCapture"))
            r.TakeInt64(&samplesPerCapture_);
        else if (r.KeyIs("samplesPerCaptureChanged"))
            r.TakeBool(&samplesPerCaptureChanged_);
        else if (r.KeyIs("triggerPosition"))
            r.TakeInt64(&triggerPosition_);
        else if (r.KeyIs("triggerPositionChanged"))
            r.TakeBool(&triggerPositionChanged_);
        else if (r.KeyIs("ipType"))
            r.TakeInt32As(&ipType_);
    }
}

// The inverse of RangeFromText: (8, 1024) becomes "8,1024". As text, both bounds keep the full
// unsigned 64-bit range.
std::string RangeToText(const KComRange& range)
{
    return std::to_string(range.first) + "," + std::to_string(range.second);
}

void DataAndTriggerReply::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "DataAndTriggerReply", [this](BsonWriter& w) {
        w.AppendString("nrOfCapturesRange", RangeToText(nrOfCapturesRange_).c_str());
        // BSON's 64-bit integer is signed, so the cast passes the same 64 bits: UINT64_MAX travels
        // as -1, and the cast back in Decode restores it.
        w.AppendInt64("nrOfCaptures", static_cast<int64_t>(nrOfCaptures_));
        w.AppendString("samplesPerCaptureRange", RangeToText(samplesPerCaptureRange_).c_str());
        std::string list;
        // The comma goes before each entry but the first, as a trailing one would parse as an
        // extra empty part and void the list. {1024, 2048} gives "1024,2048"; no entries give an
        // empty text.
        for (size_t i = 0; i < samplesPerCaptureList_.size(); ++i) {
            if (i != 0)
                list += ',';
            list += std::to_string(samplesPerCaptureList_[i]);
        }
        w.AppendString("samplesPerCaptureList", list.c_str());
        w.AppendInt64("samplesPerCapture", static_cast<int64_t>(samplesPerCapture_));
        w.AppendString("triggerPositionRange", RangeToText(triggerPositionRange_).c_str());
        w.AppendInt64("triggerPosition", static_cast<int64_t>(triggerPosition_));
    });
}

void DataAndTriggerReply::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        std::string text;
        int64_t value = 0;
        if (r.KeyIs("nrOfCapturesRange")) {
            r.TakeString(&text);
            nrOfCapturesRange_ = RangeFromText(text);
        } else if (r.KeyIs("samplesPerCaptureRange")) {
            r.TakeString(&text);
            samplesPerCaptureRange_ = RangeFromText(text);
        } else if (r.KeyIs("triggerPositionRange")) {
            r.TakeString(&text);
            triggerPositionRange_ = RangeFromText(text);
        } else if (r.KeyIs("samplesPerCaptureList")) {
            // Cleared first, so an empty or mistyped element leaves an empty list and not the
            // previous one.
            samplesPerCaptureList_.clear();
            r.TakeString(&text);
            // An empty text means no entries, though SplitAtCommas would return one part for it.
            // The continue still advances the reader through the loop's r.Next().
            if (text.empty())
                continue;
            // Built aside and moved in at the end, so the member receives either the complete list
            // or an empty one.
            std::vector<uint64_t> list;
            for (const std::string& part : SplitAtCommas(text)) {
                uint64_t n = 0;
                // A part that is no number makes the whole list unusable: a
                // partial list would offer sample counts the probe never gave.
                if (!ParseDecimal(part, &n)) {
                    list.clear();
                    break;
                }
                list.push_back(n);
            }
            samplesPerCaptureList_ = std::move(list);
        } else if (r.KeyIs("nrOfCaptures")) {
            r.TakeInt64(&value);
            nrOfCaptures_ = static_cast<uint64_t>(value);
        } else if (r.KeyIs("samplesPerCapture")) {
            r.TakeInt64(&value);
            samplesPerCapture_ = static_cast<uint64_t>(value);
        } else if (r.KeyIs("triggerPosition")) {
            r.TakeInt64(&value);
            triggerPosition_ = static_cast<uint64_t>(value);
        }
    }
}
