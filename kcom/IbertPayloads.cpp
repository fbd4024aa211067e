/*
 * Writes the IBERT and eye-scan messages as nested BSON documents and reads them back. An Encode
 * opens a sub-document under a fixed key in the parent and fills it; the matching Decode expects
 * the inside of that sub-document and picks fields by key, so field order does not matter and
 * unknown keys are passed over. Lists are not BSON arrays: every entry is a sub-document of its
 * own under one repeated key, and DecodeListEntry appends one object per occurrence. The key
 * strings are the contract between the two halves and must be changed together.
 */
#include "kcom/IbertPayloads.h"

namespace {

// Works for an entry type that has a default constructor and a Decode taking a BsonDoc. Appending
// keeps the list in document order.
template <class T> void DecodeListEntry(const BsonReader& r, KComOwnedList<T>& list)
{
    // A mistyped element still appends an entry, with all its defaults.
    auto entry = std::make_unique<T>();
    // Has to come before Add, which moves the pointer away and leaves entry null.
    entry->Decode(r.GetDocument());
    list.Add(std::move(entry));
}

} // namespace

// The key "Config" is also used by EyeScanConfig and EyeScanStartedConfig, whose fields differ.
// Only the enclosing message tells a reader which of the three it has.
void IbertConfig::Encode(BsonWriter& parent) const
{
    // The fields go to w, the writer of the new sub-document; writing to parent here would put
    // them beside it.
    KComAppendSubDoc(parent, "Config", [this](BsonWriter& w) {
        w.AppendInt32("chId", chId_);
        w.AppendBool("resetStats", resetStats_);
        w.AppendInt32("prbsType", prbsType_);
        w.AppendInt32("txDiffCtrl", txDiffCtrl_);
        w.AppendBool("dfeEnable", dfeEnable_);
        w.AppendBool("txInvPolarity", txInvPolarity_);
        w.AppendBool("rxInvPolarity", rxInvPolarity_);
        w.AppendBool("txReset", txReset_);
        w.AppendBool("rxReset", rxReset_);
        w.AppendBool("txInjectError", txInjectError_);
    });
}

// A field whose key is absent keeps its current value. In a fresh object that is the default, so a
// document without "dfeEnable" leaves that switch on.
void IbertConfig::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("chId"))
            r.TakeInt32(&chId_);
        else if (r.KeyIs("resetStats"))
            r.TakeBool(&resetStats_);
        else if (r.KeyIs("prbsType"))
            r.TakeInt32(&prbsType_);
        else if (r.KeyIs("txDiffCtrl"))
            r.TakeInt32(&txDiffCtrl_);
        else if (r.KeyIs("dfeEnable"))
            r.TakeBool(&dfeEnable_);
        else if (r.KeyIs("txInvPolarity"))
            r.TakeBool(&txInvPolarity_);
        else if (r.KeyIs("rxInvPolarity"))
            r.TakeBool(&rxInvPolarity_);
        else if (r.KeyIs("txReset"))
            r.TakeBool(&txReset_);
        else if (r.KeyIs("rxReset"))
            r.TakeBool(&rxReset_);
        else if (r.KeyIs("txInjectError"))
            r.TakeBool(&txInjectError_);
    }
}

void IbertCmd::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "IbertCmd", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        w.AppendBool("start", start_);
        w.AppendBool("stop", stop_);
        w.AppendBool("update", update_);
        w.AppendBool("reset", reset_);
        // One "Config" element per entry, in list order: three entries after the five scalars make
        // eight elements, and an empty list adds none. Because the key repeats, a reader must walk
        // the elements; a lookup by name would find just one of them.
        for (size_t i = 0; i < configs_.Size(); ++i)
            configs_.At(i).Encode(w);
    });
}

// Entries are added to those already held and nothing is cleared first: decoding three into a
// command that holds two leaves five. Decode into a fresh object to get exactly the message's
// list.
void IbertCmd::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
        else if (r.KeyIs("start"))
            r.TakeBool(&start_);
        else if (r.KeyIs("stop"))
            r.TakeBool(&stop_);
        else if (r.KeyIs("update"))
            r.TakeBool(&update_);
        else if (r.KeyIs("reset"))
            r.TakeBool(&reset_);
        else if (r.KeyIs("Config"))
            DecodeListEntry(r, configs_);
    }
}

void EyeScanConfig::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "Config", [this](BsonWriter& w) {
        w.AppendInt32("chId", chId_);
        w.AppendInt32("scanType", scanType_);
    });
}

void EyeScanConfig::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("chId"))
            r.TakeInt32(&chId_);
        else if (r.KeyIs("scanType"))
            r.TakeInt32(&scanType_);
    }
}

// The entries sit between the uuid and the two flags. The decoder matches by key, so this
// placement only fixes the written layout.
void EyeScanReq::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "EyeScanReq", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        for (size_t i = 0; i < configs_.Size(); ++i)
            configs_.At(i).Encode(w);
        w.AppendBool("start", start_);
        w.AppendBool("stop", stop_);
    });
}

// Appends to configs_ as IbertCmd::Decode does, so the same rule about a fresh object applies.
void EyeScanReq::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
        else if (r.KeyIs("Config"))
            DecodeListEntry(r, configs_);
        else if (r.KeyIs("start"))
            r.TakeBool(&start_);
        else if (r.KeyIs("stop"))
            r.TakeBool(&stop_);
    }
}

// The counters need 64 bits: at 10 Gbit/s a count of bits passes the int32 limit of 2,147,483,647
// after about 0.2 seconds. The append and take calls must keep the same width for a key.
void IbertChannelStats::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ChannelStats", [this](BsonWriter& w) {
        w.AppendInt32("chId", chId_);
        w.AppendBool("locked", locked_);
        w.AppendInt64("bits", bits_);
        w.AppendInt64("errors", errors_);
        // Carried as the stored integer; no scaling or conversion happens on either side of this
        // file.
        w.AppendInt64("bitErrorRate", bitErrorRate_);
    });
}

void IbertChannelStats::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("chId"))
            r.TakeInt32(&chId_);
        else if (r.KeyIs("locked"))
            r.TakeBool(&locked_);
        else if (r.KeyIs("bits"))
            r.TakeInt64(&bits_);
        else if (r.KeyIs("errors"))
            r.TakeInt64(&errors_);
        else if (r.KeyIs("bitErrorRate"))
            r.TakeInt64(&bitErrorRate_);
    }
}

void IbertState::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "IbertState", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        for (size_t i = 0; i < stats_.Size(); ++i)
            stats_.At(i).Encode(w);
    });
}

// Adds to the statistics already present. When one object is reused for successive states, call
// ClearChannelStats before decoding.
void IbertState::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
        else if (r.KeyIs("ChannelStats"))
            DecodeListEntry(r, stats_);
    }
}

void EyeScanStartedConfig::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "Config", [this](BsonWriter& w) {
        w.AppendInt32("chId", chId_);
        w.AppendInt32("xSteps", xSteps_);
        w.AppendInt32("ySteps", ySteps_);
    });
}

// Step numbers are taken as sent, without a range check, so code that sizes a buffer from them has
// to check them itself.
void EyeScanStartedConfig::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("chId"))
            r.TakeInt32(&chId_);
        else if (r.KeyIs("xSteps"))
            r.TakeInt32(&xSteps_);
        else if (r.KeyIs("ySteps"))
            r.TakeInt32(&ySteps_);
    }
}

void EyeScanStarted::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "EyeScanStarted", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        for (size_t i = 0; i < configs_.Size(); ++i)
            configs_.At(i).Encode(w);
    });
}

// Grows the list by one entry per "Config" element; a document with none leaves the list as it
// was.
void EyeScanStarted::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
        else if (r.KeyIs("Config"))
            DecodeListEntry(r, configs_);
    }
}

// The sub-document's key "Value" and the inner field "value" differ only in case. BSON keys are
// case-sensitive, so the spelling has to be kept exactly.
void EyeScanPoint::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "Value", [this](BsonWriter& w) {
        w.AppendInt32("chId", chId_);
        w.AppendInt32("xPos", xPos_);
        w.AppendInt32("yPos", yPos_);
        w.AppendInt64("value", value_);
        w.AppendBool("last", last_);
    });
}

void EyeScanPoint::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("chId"))
            r.TakeInt32(&chId_);
        else if (r.KeyIs("xPos"))
            r.TakeInt32(&xPos_);
        else if (r.KeyIs("yPos"))
            r.TakeInt32(&yPos_);
        else if (r.KeyIs("value"))
            r.TakeInt64(&value_);
        else if (r.KeyIs("last"))
            r.TakeBool(&last_);
    }
}

// Points carry their own channel id and position, so one message can mix channels and need not
// hold a full scan.
void EyeScanValue::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "EyeScanValue", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        for (size_t i = 0; i < values_.Size(); ++i)
            values_.At(i).Encode(w);
    });
}

// Keeps the points in document order, behind those the object already holds.
void EyeScanValue::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
        else if (r.KeyIs("Value"))
            DecodeListEntry(r, values_);
    }
}
