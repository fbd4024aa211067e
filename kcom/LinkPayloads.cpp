#include "kcom/LinkPayloads.h"

#include <algorithm>
#include <cstring>

std::vector<int32_t> KComReadInt32List(const BsonReader& r)
{
    std::vector<int32_t> values;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!r.GetBinary(&data, &length))
        return values;
    values.reserve(length / 4);
    for (uint32_t i = 0; i + 4 <= length; i += 4)
        values.push_back(static_cast<int32_t>(BsonLe32(data + i)));
    return values;
}

void KComWriteInt32List(BsonWriter& w, const char* key, const std::vector<int32_t>& values)
{
    if (values.size() > 0x7FFFFFFFu / 4)
        return;
    uint8_t* p = w.ReserveBinary(key, static_cast<uint32_t>(values.size() * 4));
    if (p == nullptr)
        return;
    for (int32_t v : values) {
        const uint32_t u = static_cast<uint32_t>(v);
        *p++ = static_cast<uint8_t>(u);
        *p++ = static_cast<uint8_t>(u >> 8);
        *p++ = static_cast<uint8_t>(u >> 16);
        *p++ = static_cast<uint8_t>(u >> 24);
    }
}

void UuidPayload::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, key_, [this](BsonWriter& w) { w.AppendInt32("uuid", uuid_); });
}

void UuidPayload::Decode(BsonDoc doc)
{
    IbertStateReq::Decode(doc, &uuid_);
}

void IbertStateReq::Decode(BsonDoc doc, int32_t* uuid)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(uuid);
    }
}

void MemorySegment::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "memorySegment", [this](BsonWriter& w) {
        w.AppendInt32("size", size_);
        w.AppendInt32("uuid", uuid_);
    });
}

void MemorySegment::Decode(BsonDoc doc)
{
    // A document lacking a key leaves that field at 0 (the writers always send both).
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("size"))
            r.TakeInt32(&size_);
        else if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
    }
}

CreateLink::CreateLink(const CreateLink& o)
    : uuid_(o.uuid_), txRate_(o.txRate_), rxRate_(o.rxRate_), unit_(o.unit_),
      channelGroupIndex_(o.channelGroupIndex_), channels_(o.channels_), maxCaptureFifo_(o.maxCaptureFifo_),
      memorySegments_(o.memorySegments_),
      qpllDrpConfig_(o.qpllDrpConfig_ ? std::make_unique<DrpConfig>(*o.qpllDrpConfig_) : nullptr),
      channelDrpConfig_(o.channelDrpConfig_ ? std::make_unique<DrpConfig>(*o.channelDrpConfig_) : nullptr),
      equalisationMode_(o.equalisationMode_), ipType_(o.ipType_)
{
}

CreateLink& CreateLink::operator=(const CreateLink& o)
{
    if (this != &o)
        *this = CreateLink(o);
    return *this;
}

namespace {

void WriteDrp(BsonWriter& w, const char* key, const DrpConfig& cfg)
{
    // 2 x count bytes: a list built from a DRP file counts words, so all of it goes out
    const size_t words = std::min<size_t>(cfg.getCount(), cfg.getWords().size());
    uint8_t* p = w.ReserveBinary(key, static_cast<uint32_t>(2 * size_t(cfg.getCount())));
    if (p != nullptr) {
        std::memset(p, 0, 2 * size_t(cfg.getCount()));
        for (size_t i = 0; i < words; ++i) {
            p[2 * i] = static_cast<uint8_t>(cfg.getWords()[i]);
            p[2 * i + 1] = static_cast<uint8_t>(cfg.getWords()[i] >> 8);
        }
    }
    w.AppendInt32("SDM0", cfg.getSdm(0));
    w.AppendInt32("SDM1", cfg.getSdm(1));
}

std::unique_ptr<DrpConfig> ReadDrp(const BsonReader& r)
{
    auto cfg = std::make_unique<DrpConfig>();
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!r.GetBinary(&data, &length))
        return cfg;
    // Whole 6-byte entries only; the count field is 16 bits wide.
    const uint32_t entries = std::min<uint32_t>(length / 6, 0xFFFF);
    std::vector<uint16_t> words(size_t(entries) * 3);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    cfg->setWords(std::move(words));
    cfg->setCount(static_cast<uint16_t>(entries));
    return cfg;
}

} // namespace

void CreateLink::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "CreateLink", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        w.AppendInt64("txRate", txRate_);
        w.AppendInt64("rxRate", rxRate_);
        w.AppendInt32("unit", unit_);
        w.AppendInt32("channelGroupIndex", channelGroupIndex_);
        w.AppendInt32("nrChannels", static_cast<int32_t>(channels_.size()));
        for (int32_t ch : channels_)
            w.AppendInt32("channel", ch);
        w.AppendInt32("maxCaptureFifo", maxCaptureFifo_);
        for (const MemorySegment& s : memorySegments_)
            s.Encode(w);
        if (qpllDrpConfig_)
            WriteDrp(w, "qpllDrpConfig", *qpllDrpConfig_);
        if (channelDrpConfig_)
            WriteDrp(w, "channelDrpConfig", *channelDrpConfig_);
        w.AppendInt32("equalisationMode", equalisationMode_);
        w.AppendInt32("ipType", static_cast<int32_t>(ipType_));
    });
}

void CreateLink::Decode(BsonDoc doc)
{
    DrpConfig* last = nullptr;
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid")) {
            r.TakeInt32(&uuid_);
        } else if (r.KeyIs("txRate")) {
            r.TakeInt64(&txRate_);
        } else if (r.KeyIs("rxRate")) {
            r.TakeInt64(&rxRate_);
        } else if (r.KeyIs("unit")) {
            // unit numbers are 8 bits on the probe
            r.TakeInt32(&unit_);
            unit_ &= 0xFF;
        } else if (r.KeyIs("channelGroupIndex")) {
            r.TakeInt32(&channelGroupIndex_);
        } else if (r.KeyIs("channel")) {
            int32_t ch = 0;
            r.TakeInt32(&ch);
            channels_.push_back(ch);
        } else if (r.KeyIs("maxCaptureFifo")) {
            r.TakeInt32(&maxCaptureFifo_);
        } else if (r.KeyIs("memorySegment")) {
            MemorySegment s;
            s.Decode(r.GetDocument());
            memorySegments_.push_back(s);
        } else if (r.KeyIs("qpllDrpConfig")) {
            qpllDrpConfig_ = ReadDrp(r);
            last = qpllDrpConfig_.get();
        } else if (r.KeyIs("channelDrpConfig")) {
            channelDrpConfig_ = ReadDrp(r);
            last = channelDrpConfig_.get();
        } else if (r.KeyIs("SDM0") || r.KeyIs("SDM1")) {
            int32_t v = 0;
            if (last != nullptr) {
                r.TakeInt32(&v);
                last->setSdm(r.KeyIs("SDM0") ? 0 : 1, v);
            }
        } else if (r.KeyIs("equalisationMode")) {
            r.TakeInt32(&equalisationMode_);
        } else if (r.KeyIs("ipType")) {
            r.TakeInt32As(&ipType_);
        }
    }
}

void MemoryAllocation::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "memoryAllocation", [this](BsonWriter& w) {
        w.AppendInt32("type", type_);
        w.AppendInt32("unitIndex", unitIndex_);
        for (const MemorySegment& s : memorySegments_)
            s.Encode(w);
    });
}

void MemoryAllocation::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("type")) {
            r.TakeInt32(&type_);
        } else if (r.KeyIs("unitIndex")) {
            r.TakeInt32(&unitIndex_);
        } else if (r.KeyIs("memorySegment")) {
            MemorySegment s;
            s.Decode(r.GetDocument());
            memorySegments_.push_back(s);
        }
    }
}

bool HwUuids::SetSubUnits(std::vector<int32_t> subUnits)
{
    if (subUnits.size() > kKComMaxIndexedList)
        return false;
    subUnits_ = std::move(subUnits);
    return true;
}

void HwUuids::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "HwUuids", [this](BsonWriter& w) {
        w.AppendInt32("hwUnit", hwUnit_);
        KComWriteInt32List(w, "subUnits", subUnits_);
    });
}

bool HwUuids::Decode(BsonDoc doc)
{
    bool withinLimit = true;
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("hwUnit")) {
            r.TakeInt32(&hwUnit_);
        } else if (r.KeyIs("subUnits")) {
            subUnits_ = KComReadInt32List(r);
            if (subUnits_.size() > kKComMaxIndexedList) {
                subUnits_.clear();
                withinLimit = false;
            }
        }
    }
    return withinLimit;
}

void DiagnosticMode::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "DiagnosticMode", [this](BsonWriter& w) {
        w.AppendInt32("uuid", uuid_);
        w.AppendInt32("mode", mode_);
    });
}

void DiagnosticMode::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("uuid"))
            r.TakeInt32(&uuid_);
        else if (r.KeyIs("mode"))
            r.TakeInt32(&mode_);
    }
}
