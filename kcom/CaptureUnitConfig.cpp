/*
 * Converts a capture unit's configuration tree to nested BSON documents and back, and answers
 * questions about its trigger equations. CaptureUnitConfig holds data group and capture control
 * settings; the former lead through TriggerSettings to two trigger equations, each with an AND
 * part, an OR part and output flags. Encode passes each level's writer down to the next, and
 * Decode hands each sub-document to the member that owns it. Decoding works in place: missing keys
 * keep their old values, and signal equations are added to those already held.
 */
#include "kcom/CaptureUnitConfig.h"

#include "kcom/LinkPayloads.h"

#include <algorithm>

// Accepts 1 and 2 and turns other numbers into 0. CaptureControlSettings::Decode does not apply
// this; it stores the number as received.
int32_t TransferModeFromInt(int32_t n)
{
    return n == 1 || n == 2 ? n : 0;
}

// Operation codes lie one above the index, which leaves 0 for an index outside 0 to 7: index 2
// gives 3, index 7 gives 8 and index 8 gives 0.
int32_t SignalOperationFromIndex(int32_t i)
{
    return i >= 0 && i <= 7 ? i + 1 : 0;
}

// Codes 3 to 8 correspond to the indexes 2 to 7 of SignalOperationFromIndex.
bool IsCompareOperation(int32_t code)
{
    return code >= 3 && code <= 8;
}

void ProbeCfg::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ProbeCfg", [this](BsonWriter& w) {
        w.AppendInt32("offset", offset_);
        w.AppendInt32("width", width_);
    });
}

void ProbeCfg::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("offset"))
            r.TakeInt32(&offset_);
        else if (r.KeyIs("width"))
            r.TakeInt32(&width_);
    }
}

// Discards the events set so far: each of the n bits starts again as kEventX. A zero or negative
// width empties the list, yet width_ keeps the number as given.
void SignalEquationValue::SetWidth(int32_t n)
{
    width_ = n;
    events_.assign(n > 0 ? static_cast<size_t>(n) : 0, kEventX);
}

void SignalEquationValue::SetEvent(int32_t bit, uint8_t code)
{
    // A bit outside the current width is ignored, so the width has to be set first. The cast
    // follows the sign test because a negative bit would otherwise turn into a huge index.
    if (bit >= 0 && static_cast<size_t>(bit) < events_.size())
        events_[static_cast<size_t>(bit)] = code;
}

// Only these capital letters and digits are recognised; 'X', lower case and anything else give
// kEventX.
uint8_t SignalEquationValue::EventFromChar(char letter)
{
    switch (letter) {
    case '0':
        return kEvent0;
    case '1':
        return kEvent1;
    case 'R':
        return kEventR;
    case 'F':
        return kEventF;
    case 'B':
        return kEventB;
    case 'N':
        return kEventN;
    default:
        return kEventX;
    }
}

std::string SignalEquationValue::ToString() const
{
    // The position of a letter is its event code, so this text must stay in step with the kEvent
    // constants.
    static const char kLetters[] = "X01RFBN";
    std::string text;
    for (uint8_t code : events_) {
        // Codes past kEventN have no letter and are left out, which makes the text shorter than
        // the list. The codes 1, 0, 3 give "0XR", with bit 0 leftmost.
        if (code <= kEventN)
            text += kLetters[code];
    }
    return text;
}

void SignalEquationValue::Encode(BsonWriter& parent, const char* key) const
{
    KComAppendSubDoc(parent, key, [this](BsonWriter& w) {
        w.AppendInt32("width", width_);
        // One byte per bit. An empty vector may return a null address, which AppendBinary accepts
        // together with length 0.
        w.AppendBinary("events", events_.data(), static_cast<uint32_t>(events_.size()));
    });
}

// Relies on "width" coming before "events", the order in which Encode writes them. Events that
// came first would be cut to the old list size and then wiped by SetWidth.
void SignalEquationValue::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("width")) {
            int32_t width = 0;
            // A width beyond any capture IP reads as unset rather than
            // allocating an event list of that size.
            r.TakeInt32(&width);
            SetWidth(width <= kMaxWidth ? width : -1);
        } else if (r.KeyIs("events")) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            if (r.GetBinary(&data, &length)) {
                // The list holds one code per bit of the width; a longer
                // element must not grow it past the width.
                const size_t n = std::min<size_t>(length, events_.size());
                // A shorter element fills only the low bits: with width 4 and two bytes, bits 2
                // and 3 keep the kEventX that SetWidth gave them.
                std::copy(data, data + n, events_.begin());
            }
        }
    }
}

// Sizes both operands to the probe's width and thereby resets their events, so it belongs before
// any SetEvent call on them.
void SignalEquation::SetProbeCfg(const ProbeCfg& cfg)
{
    probeCfg_ = cfg;
    value1_.SetWidth(cfg.getWidth());
    value2_.SetWidth(cfg.getWidth());
}

void SignalEquation::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "SignalEquation", [this](BsonWriter& w) {
        probeCfg_.Encode(w);
        value1_.Encode(w, "value1");
        w.AppendInt32("operation", operation_);
        value2_.Encode(w, "value2");
    });
}

// Does not go through SetProbeCfg: each operand takes its width from its own sub-document, and the
// position of "ProbeCfg" among the elements does not matter.
void SignalEquation::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("ProbeCfg"))
            probeCfg_.Decode(r.GetDocument());
        else if (r.KeyIs("value1"))
            value1_.Decode(r.GetDocument());
        else if (r.KeyIs("operation"))
            r.TakeInt32(&operation_);
        else if (r.KeyIs("value2"))
            value2_.Decode(r.GetDocument());
    }
}

void OtherCaptureUnits::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "OtherCaptureUnits", [this](BsonWriter& w) {
        w.AppendBool("enable", enable_);
        w.AppendInt32("use", use_);
        w.AppendInt32("invert", invert_);
        w.AppendInt32("sync", sync_);
    });
}

void OtherCaptureUnits::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("enable"))
            r.TakeBool(&enable_);
        else if (r.KeyIs("use"))
            r.TakeInt32(&use_);
        else if (r.KeyIs("invert"))
            r.TakeInt32(&invert_);
        else if (r.KeyIs("sync"))
            r.TakeInt32(&sync_);
    }
}

// The equations are held by unique_ptr, so each one is cloned and the copy shares nothing with the
// source.
AndOrEquation::AndOrEquation(const AndOrEquation& o) : otherCaptureUnits_(o.otherCaptureUnits_)
{
    for (const auto& eq : o.signalEquations_)
        signalEquations_.push_back(std::make_unique<SignalEquation>(*eq));
}

AndOrEquation& AndOrEquation::operator=(const AndOrEquation& o)
{
    // Copies into a temporary and then takes it over by move assignment, so an exception during
    // copying leaves this object unchanged. The move form has to exist: without it this line would
    // call itself without end.
    if (this != &o)
        *this = AndOrEquation(o);
    return *this;
}

// False for an empty list; one equation with a code from 3 to 8 is enough for true.
bool AndOrEquation::UsesCompareOperation() const
{
    return std::any_of(signalEquations_.begin(), signalEquations_.end(),
                       [](const auto& eq) { return IsCompareOperation(eq->getOperation()); });
}

void AndOrEquation::Encode(BsonWriter& parent, const char* key) const
{
    KComAppendSubDoc(parent, key, [this](BsonWriter& w) {
        // All equations are written under the same key, "SignalEquation". The writer does not look
        // for duplicate keys, and the order of the elements is the order of the list.
        for (const auto& eq : signalEquations_)
            eq->Encode(w);
        otherCaptureUnits_.Encode(w);
    });
}

// Each "SignalEquation" element adds one entry, so repeated keys rebuild the list in order.
// Nothing is cleared beforehand: decoding two equations into an object that holds three leaves
// five.
void AndOrEquation::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("SignalEquation")) {
            auto eq = std::make_unique<SignalEquation>();
            eq->Decode(r.GetDocument());
            signalEquations_.push_back(std::move(eq));
        } else if (r.KeyIs("OtherCaptureUnits")) {
            otherCaptureUnits_.Decode(r.GetDocument());
        }
    }
}

namespace {
// The position in this table is the index into flags_ for both Encode and Decode. Reordering it
// changes which flag a key names, and a new entry also means changing the loops' bound of 7.
const char* const kOutputKeys[7] = {"enableAndInput",       "invertAndInput", "enableOrInput",
                                    "invertOrInput",        "combineWithAnd", "invertCombined",
                                    "maskWithQualification"};
}

void OutputEquation::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "OutputEquation", [this](BsonWriter& w) {
        for (int i = 0; i < 7; ++i)
            w.AppendBool(kOutputKeys[i], flags_[i]);
    });
}

void OutputEquation::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        for (int i = 0; i < 7; ++i) {
            if (r.KeyIs(kOutputKeys[i])) {
                r.TakeBool(&flags_[i]);
                // The keys differ from one another, so the search ends at the first match.
                break;
            }
        }
    }
}

namespace {

// Appends in stored order; the sorting is left to SortByOffset. The list receives borrowed
// addresses, which are good only while the equations in part exist.
void AppendSorted(const AndOrEquation& part, std::vector<const SignalEquation*>& list)
{
    for (size_t i = 0; i < part.NrOfSignalEquations(); ++i)
        list.push_back(&part.SignalEquationAt(i));
}

// Sorts from the given position onward and leaves earlier entries where they are. Being stable, it
// keeps equations of equal offset in the order they were appended.
void SortByOffset(std::vector<const SignalEquation*>& list, size_t from)
{
    std::stable_sort(list.begin() + static_cast<std::ptrdiff_t>(from), list.end(),
                     [](const SignalEquation* a, const SignalEquation* b) {
                         return a->GetProbeCfg().getOffset() < b->GetProbeCfg().getOffset();
                     });
}

} // namespace

// Adds to out without clearing it and sorts only what it added. AND equations are appended first
// and so precede OR equations of the same offset: AND offsets 8, 0 and OR offsets 4, 0 give 0
// (AND), 0 (OR), 4, 8.
void TriggerEquation::SortedSignalEquations(std::vector<const SignalEquation*>& out) const
{
    const size_t from = out.size();
    AppendSorted(andEquation_, out);
    AppendSorted(orEquation_, out);
    SortByOffset(out, from);
}

// The same for the OR part alone. The pointers refer into this object, so they must not outlive it
// or a change of its equations.
void TriggerEquation::SortedOrSignalEquations(std::vector<const SignalEquation*>& out) const
{
    const size_t from = out.size();
    AppendSorted(orEquation_, out);
    SortByOffset(out, from);
}

// The key comes from the caller because TriggerSettings stores two equations of this type side by
// side and tells them apart by name only.
void TriggerEquation::Encode(BsonWriter& parent, const char* key) const
{
    KComAppendSubDoc(parent, key, [this](BsonWriter& w) {
        andEquation_.Encode(w, "AndEquation");
        orEquation_.Encode(w, "OrEquation");
        outputEquation_.Encode(w);
    });
}

void TriggerEquation::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("AndEquation"))
            andEquation_.Decode(r.GetDocument());
        else if (r.KeyIs("OrEquation"))
            orEquation_.Decode(r.GetDocument());
        else if (r.KeyIs("OutputEquation"))
            outputEquation_.Decode(r.GetDocument());
    }
}

// 0 selects the trigger equation and 1 the qualification equation; other numbers give null, which
// the caller has to test for.
TriggerEquation* TriggerSettings::GetEquation(int n)
{
    return n == 0 ? &triggerEquation_ : n == 1 ? &qualificationEquation_ : nullptr;
}

const TriggerEquation* TriggerSettings::GetEquation(int n) const
{
    return n == 0 ? &triggerEquation_ : n == 1 ? &qualificationEquation_ : nullptr;
}

void TriggerSettings::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "TriggerSettings", [this](BsonWriter& w) {
        triggerEquation_.Encode(w, "TriggerEquation");
        qualificationEquation_.Encode(w, "QualificationEquation");
    });
}

void TriggerSettings::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("TriggerEquation"))
            triggerEquation_.Decode(r.GetDocument());
        else if (r.KeyIs("QualificationEquation"))
            qualificationEquation_.Decode(r.GetDocument());
    }
}

void DataGroupSettings::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "DataGroupSettings", [this](BsonWriter& w) {
        w.AppendInt32("nrOfDataGroups", nrOfDataGroups_);
        w.AppendInt32("index", index_);
        triggerSettings_.Encode(w);
    });
}

// The count and the index are stored as received and not compared with each other.
void DataGroupSettings::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("nrOfDataGroups"))
            r.TakeInt32(&nrOfDataGroups_);
        else if (r.KeyIs("index"))
            r.TakeInt32(&index_);
        else if (r.KeyIs("TriggerSettings"))
            triggerSettings_.Decode(r.GetDocument());
    }
}

void CaptureControlSettings::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "CaptureControlSettings", [this](BsonWriter& w) {
        w.AppendInt32("transferMode", transferMode_);
        w.AppendInt64("nrOfCaptures", nrOfCaptures_);
        w.AppendInt64("samplesPerCapture", samplesPerCapture_);
        w.AppendInt64("triggerPosition", triggerPosition_);
        w.AppendBool("triggerCounterEnable", triggerCounterEnable_);
        w.AppendInt32("triggerCounterValue", triggerCounterValue_);
        w.AppendBool("qualificationCounterEnable", qualificationCounterEnable_);
        w.AppendInt32("qualificationCounterValue", qualificationCounterValue_);
        // Sends the low 32 bits, going through uint32_t so that delays above INT32_MAX keep their
        // bit pattern: 3000000000 travels as -1294967296.
        w.AppendInt32("triggerDelay", static_cast<int32_t>(static_cast<uint32_t>(triggerDelay_)));
        w.AppendBool("enableLostTrigger", enableLostTrigger_);
        w.AppendBool("enableTimestamp", enableTimestamp_);
        w.AppendInt32("probeFifoIndex", probeFifoIndex_);
    });
}

void CaptureControlSettings::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("transferMode")) {
            r.TakeInt32(&transferMode_);
        } else if (r.KeyIs("nrOfCaptures")) {
            r.TakeInt64(&nrOfCaptures_);
        } else if (r.KeyIs("samplesPerCapture")) {
            r.TakeInt64(&samplesPerCapture_);
        } else if (r.KeyIs("triggerPosition")) {
            r.TakeInt64(&triggerPosition_);
        } else if (r.KeyIs("triggerCounterEnable")) {
            r.TakeBool(&triggerCounterEnable_);
        } else if (r.KeyIs("triggerCounterValue")) {
            r.TakeInt32(&triggerCounterValue_);
        } else if (r.KeyIs("qualificationCounterEnable")) {
            r.TakeBool(&qualificationCounterEnable_);
        } else if (r.KeyIs("qualificationCounterValue")) {
            r.TakeInt32(&qualificationCounterValue_);
        } else if (r.KeyIs("triggerDelay")) {
            int32_t v = 0;
            r.TakeInt32(&v);
            // Without the unsigned step a negative wire number would stay negative; with it
            // -1294967296 becomes 3000000000 again.
            triggerDelay_ = static_cast<uint32_t>(v); // zero-extended
        } else if (r.KeyIs("enableLostTrigger")) {
            r.TakeBool(&enableLostTrigger_);
        } else if (r.KeyIs("enableTimestamp")) {
            r.TakeBool(&enableTimestamp_);
        } else if (r.KeyIs("probeFifoIndex")) {
            r.TakeInt32(&probeFifoIndex_);
        }
    }
}

void CaptureUnitConfig::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "CaptureUnitConfig", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        w.AppendInt32("ipType", static_cast<int32_t>(ipType_));
        w.AppendInt32("nrOfCaptureUnits", nrOfCaptureUnits_);
        w.AppendInt32("nrOfTriggerUnits", nrOfTriggerUnits_);
        w.AppendInt32("triggerUnitType", triggerUnitType_);
        w.AppendInt32("counterWidth", counterWidth_);
        // Travels as an int32 of 0 or 1, unlike the flags of CaptureControlSettings, which are
        // BSON booleans. Both sides have to keep this type.
        w.AppendInt32("storageQualification", storageQualification_ ? 1 : 0);
        w.AppendInt32("fifoDepth", fifoDepth_);
        w.AppendInt32("index", index_);
        w.AppendInt32("nrProbes", nrProbes_);
        w.AppendInt32("nrTriggers", nrTriggers_);
        w.AppendInt32("linkId", linkId_);
        dataGroupSettings_.Encode(w);
        captureControlSettings_.Encode(w);
    });
}

void CaptureUnitConfig::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid")) {
            r.TakeInt32(&uuid_);
        } else if (r.KeyIs("ipType")) {
            // Keeps a number that matches no named IpType, so Encode sends the same number back
            // out.
            r.TakeInt32As(&ipType_);
        } else if (r.KeyIs("nrOfCaptureUnits")) {
            r.TakeInt32(&nrOfCaptureUnits_);
        } else if (r.KeyIs("nrOfTriggerUnits")) {
            r.TakeInt32(&nrOfTriggerUnits_);
        } else if (r.KeyIs("triggerUnitType")) {
            r.TakeInt32(&triggerUnitType_);
        } else if (r.KeyIs("counterWidth")) {
            r.TakeInt32(&counterWidth_);
        } else if (r.KeyIs("storageQualification")) {
            int32_t v = 0;
            r.TakeInt32(&v);
            // Any number other than 0 counts as true. A boolean element fails the int32 read,
            // leaves v at 0 and so gives false.
            storageQualification_ = v != 0;
        } else if (r.KeyIs("fifoDepth")) {
            r.TakeInt32(&fifoDepth_);
        } else if (r.KeyIs("index")) {
            r.TakeInt32(&index_);
        } else if (r.KeyIs("nrProbes")) {
            r.TakeInt32(&nrProbes_);
        } else if (r.KeyIs("nrTriggers")) {
            r.TakeInt32(&nrTriggers_);
        } else if (r.KeyIs("linkId")) {
            r.TakeInt32(&linkId_);
        } else if (r.KeyIs("DataGroupSettings")) {
            // Decodes into the existing member, so a second configuration read into the same
            // object would add its signal equations to those of the first; use a new object for
            // each document.
            dataGroupSettings_.Decode(r.GetDocument());
        } else if (r.KeyIs("CaptureControlSettings")) {
            captureControlSettings_.Decode(r.GetDocument());
        }
    }
}
