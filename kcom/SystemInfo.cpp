/*
 * Encodes and decodes the description of a probe system: the system holds probe units, and each
 * unit holds cages and channel groups. Encoding goes down this tree and writes each child as a
 * sub-document under a repeated key; decoding opens each such document and appends the child to
 * its parent's list. Scalars are overwritten but lists only grow, so decoding twice into one
 * object doubles its children. The owning pointers are cloned by hand when a system or a unit is
 * copied. The IP description is separate, and its decoder also rearranges the uuid text.
 */
#include "kcom/SystemInfo.h"

#include <cctype>

void SystemInfoReq::Encode(BsonWriter& parent) const
{
    // The key alone carries the request, so the fill function adds nothing and the sub-document
    // stays empty.
    KComAppendSubDoc(parent, "SystemInfoReq", [](BsonWriter&) {});
}

void PhysicalCage::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "PhysicalCage", [this](BsonWriter& w) {
        w.AppendInt32("id", id_);
        w.AppendInt32("nrOfLanes", nrOfLanes_);
    });
}

void PhysicalCage::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        // Starts at 0 for each element, so a number read for one key cannot leak into the field of
        // the next.
        int32_t v = 0;
        if (r.KeyIs("id")) {
            r.TakeInt32(&v);
            // Only the low 16 bits are kept: 65537 would arrive as 1. Values written by Encode
            // come from 16-bit fields and pass unchanged.
            id_ = static_cast<uint16_t>(v);
        } else if (r.KeyIs("nrOfLanes")) {
            r.TakeInt32(&v);
            nrOfLanes_ = static_cast<uint16_t>(v);
        }
    }
}

void ChannelGroup::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ChannelGroup", [this](BsonWriter& w) {
        // Passed as a C string, so a name with an embedded zero is written only up to that zero.
        w.AppendString("name", name_.c_str());
        w.AppendInt32("indexCount", static_cast<int32_t>(indexes_.size()));
        w.AppendBinary("indexes", indexes_.data(), static_cast<uint32_t>(indexes_.size()));
    });
}

void ChannelGroup::Decode(BsonDoc doc)
{
    // "indexCount" is not trusted: the binary's length is the count.
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("name")) {
            r.TakeString(&name_);
        } else if (r.KeyIs("indexes")) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            // Indexes are one byte each, so the byte length is the number of lanes. If the element
            // is not a binary, the present list is kept.
            if (r.GetBinary(&data, &length))
                indexes_.assign(data, data + length);
        }
    }
}

// The cages are held by unique_ptr, which rules out a default copy. A field added to the class
// must be added to this list as well, or copies silently lose it.
ProbeUnitInfo::ProbeUnitInfo(const ProbeUnitInfo& o)
    : memory_(o.memory_), nrOfCaptureUnits_(o.nrOfCaptureUnits_), maxLineRate_(o.maxLineRate_),
      functional_(o.functional_), statusMessage_(o.statusMessage_), transceiverType_(o.transceiverType_),
      channelGroups_(o.channelGroups_)
{
    // Makes new cages, so the copy and its source share none. Each pointer is dereferenced and
    // must not be null.
    for (const auto& cage : o.cages_)
        cages_.push_back(std::make_unique<PhysicalCage>(*cage));
}

ProbeUnitInfo& ProbeUnitInfo::operator=(const ProbeUnitInfo& o)
{
    if (this != &o)
        *this = ProbeUnitInfo(o);
    return *this;
}

uint32_t ProbeUnitInfo::TotalNrOfLanes() const
{
    // Summed in 32 bits because the counts of several cages can exceed 16 bits: two cages of 40000
    // lanes give 80000. Without cages the total is 0.
    uint32_t total = 0;
    for (const auto& cage : cages_)
        total += cage->getNrOfLanes();
    return total;
}

void ProbeUnitInfo::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ProbeUnitInfo", [this](BsonWriter& w) {
        w.AppendInt64("memory", memory_);
        w.AppendInt32("nrOfCaptureUnits", nrOfCaptureUnits_);
        w.AppendInt64("maxLineRate", maxLineRate_);
        w.AppendBool("functional", functional_);
        w.AppendString("statusMessage", statusMessage_.c_str());
        // Cages and channel groups use different keys, so a reader can tell them apart although
        // "transceiverType" stands between them; the order inside each list is kept.
        for (const auto& cage : cages_)
            cage->Encode(w);
        w.AppendInt32("transceiverType", transceiverType_);
        for (const ChannelGroup& g : channelGroups_)
            g.Encode(w);
    });
}

void ProbeUnitInfo::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        int32_t v = 0;
        if (r.KeyIs("memory")) {
            r.TakeInt64(&memory_);
        } else if (r.KeyIs("nrOfCaptureUnits")) {
            r.TakeInt32(&v);
            nrOfCaptureUnits_ = static_cast<uint16_t>(v);
        } else if (r.KeyIs("maxLineRate")) {
            r.TakeInt64(&maxLineRate_);
        } else if (r.KeyIs("functional")) {
            r.TakeBool(&functional_);
        } else if (r.KeyIs("statusMessage")) {
            r.TakeString(&statusMessage_);
        } else if (r.KeyIs("transceiverType")) {
            r.TakeInt32(&transceiverType_);
        } else if (r.KeyIs("PhysicalCage")) {
            // Decoded first and then moved into the list, so a cage enters it complete and the
            // list owns it.
            auto cage = std::make_unique<PhysicalCage>();
            cage->Decode(r.GetDocument());
            cages_.push_back(std::move(cage));
        } else if (r.KeyIs("ChannelGroup")) {
            ChannelGroup g;
            g.Decode(r.GetDocument());
            channelGroups_.push_back(std::move(g));
        }
    }
}

SystemInfo::SystemInfo(const SystemInfo& o)
    : serialNumber_(o.serialNumber_), fpgaRevision_(o.fpgaRevision_), fpgaBuild_(o.fpgaBuild_)
{
    // Clones each unit through its copy constructor, which clones the cages in turn. No unit
    // pointer may be null.
    for (const auto& unit : o.probeUnits_)
        probeUnits_.push_back(std::make_unique<ProbeUnitInfo>(*unit));
}

SystemInfo& SystemInfo::operator=(const SystemInfo& o)
{
    if (this != &o)
        *this = SystemInfo(o);
    return *this;
}

void SystemInfo::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "SystemInfo", [this](BsonWriter& w) {
        for (const auto& unit : probeUnits_)
            unit->Encode(w);
        w.AppendString("serialNumber", serialNumber_.c_str());
        // The 16-bit value widens without a sign, so a build of 0xC001 goes out as 49153 and comes
        // back with bits 14 and 15 intact.
        w.AppendInt32("fpgaRevision", fpgaRevision_);
        w.AppendInt32("fpgaBuild", fpgaBuild_);
    });
}

void SystemInfo::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        int32_t v = 0;
        if (r.KeyIs("ProbeUnitInfo")) {
            auto unit = std::make_unique<ProbeUnitInfo>();
            unit->Decode(r.GetDocument());
            probeUnits_.push_back(std::move(unit));
        } else if (r.KeyIs("serialNumber")) {
            r.TakeString(&serialNumber_);
        } else if (r.KeyIs("fpgaRevision")) {
            r.TakeInt32(&v);
            fpgaRevision_ = static_cast<uint16_t>(v);
        } else if (r.KeyIs("fpgaBuild")) {
            r.TakeInt32(&v);
            fpgaBuild_ = static_cast<uint16_t>(v);
        }
    }
}

void IpInfo::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "IpInfo", [this](BsonWriter& w) {
        // The text goes out as it is stored. Decode accepts only the 32-digit form, so a sender
        // has to store that form, not the dashed one.
        w.AppendString("ipUuid", ipUuid_.c_str());
        w.AppendInt32("ecoId", ecoId_);
    });
}

std::string IpInfo::UuidFromHex(const std::string& hex)
{
    // Text that already has dashes is 36 characters long and is refused here too.
    if (hex.size() != 32)
        return std::string();
    for (char c : hex) {
        // isxdigit is undefined for negative values other than EOF, which a plain char can hold
        // where it is signed; the cast prevents that.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string();
    }
    std::string out;
    // Pair 15 is characters 30 and 31, the last byte, and goes first. Digits inside a pair keep
    // their order and case, so a byte "1f" stays "1f". The dashes fall after 4, 6, 8 and 10 bytes,
    // which gives groups of 8, 4, 4, 4 and 12 digits.
    for (int pair = 15; pair >= 0; --pair) {
        out += hex[static_cast<size_t>(2 * pair)];
        out += hex[static_cast<size_t>(2 * pair + 1)];
        // dashes after pairs p12, p10, p8 and p6 in the reversed order
        if (pair == 12 || pair == 10 || pair == 8 || pair == 6)
            out += '-';
    }
    return out;
}

void IpInfo::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        int32_t v = 0;
        std::string text;
        if (r.KeyIs("ecoId")) {
            r.TakeInt32(&v);
            ecoId_ = static_cast<uint16_t>(v);
        } else if (r.KeyIs("ipUuid")) {
            r.TakeString(&text);
            // Assigned even when the conversion fails, so malformed text replaces an earlier uuid
            // with the empty text.
            ipUuid_ = UuidFromHex(text);
        }
    }
}
