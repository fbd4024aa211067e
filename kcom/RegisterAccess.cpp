/*
 * Writes register-access and flash-programming payloads as keyed sub-documents and reads them
 * back. An encoder appends its own sub-document to the parent, while a decoder receives the
 * document already opened and walks its elements by key, so different keys may come in whatever
 * order and unknown ones are passed over. A key that is absent leaves its field as it was, so
 * values of an earlier decode survive in a reused object. The probe and IP variants nest the
 * shared register part one level deeper, beside their own fields.
 */
#include "kcom/RegisterAccess.h"

void RegisterAccessData::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "RegisterAccessData", [this](BsonWriter& w) {
        // The 32-bit pattern travels in a signed element: 0xFFFFFFFF is written as -1, and the
        // cast in Decode turns it back into 0xFFFFFFFF.
        w.AppendInt32("value", static_cast<int32_t>(value_));
        w.AppendInt32("mask", static_cast<int32_t>(mask_));
    });
}

void RegisterAccessData::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        int32_t v = 0;
        if (r.KeyIs("value")) {
            r.TakeInt32(&v);
            value_ = static_cast<uint32_t>(v);
        } else if (r.KeyIs("mask")) {
            r.TakeInt32(&v);
            mask_ = static_cast<uint32_t>(v);
        }
    }
}

void RegisterAccess::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "RegisterAccess", [this](BsonWriter& w) {
        w.AppendInt32("type", type_);
        w.AppendInt32("mode", mode_);
        w.AppendInt32("addr", addr_);
        // Every entry is an element of its own under the same repeated key, so their order here is
        // the list order that Decode rebuilds.
        for (const RegisterAccessData& d : data_)
            d.Encode(w);
    });
}

void RegisterAccess::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("type")) {
            r.TakeInt32(&type_);
        } else if (r.KeyIs("mode")) {
            r.TakeInt32(&mode_);
        } else if (r.KeyIs("addr")) {
            r.TakeInt32(&addr_);
        } else if (r.KeyIs("RegisterAccessData")) {
            // An element under this key that is not a document opens as a reader without elements;
            // it still adds an entry, with value 0 and mask 0.
            RegisterAccessData d;
            d.Decode(r.GetDocument());
            data_.push_back(d);
        }
    }
}

void ProbeRegisterAccess::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ProbeRegAccess", [this](BsonWriter& w) {
        w.AppendInt32("bank", bank_);
        w.AppendInt32("index", index_);
        // The base class must be named here: the derived Encode hides it, so a plain Encode(w)
        // would call itself without end.
        RegisterAccess::Encode(w);
    });
}

void ProbeRegisterAccess::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("bank"))
            r.TakeInt32(&bank_);
        else if (r.KeyIs("index"))
            r.TakeInt32(&index_);
        else if (r.KeyIs("RegisterAccess"))
            RegisterAccess::Decode(r.GetDocument());
    }
}

void IpRegisterAccess::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "IpRegAccess", [this](BsonWriter& w) {
        w.AppendInt32("link", link_);
        RegisterAccess::Encode(w);
    });
}

void IpRegisterAccess::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("link"))
            r.TakeInt32(&link_);
        else if (r.KeyIs("RegisterAccess"))
            RegisterAccess::Decode(r.GetDocument());
    }
}

void ProgramFlash::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ProgramFlash", [this](BsonWriter& w) {
        w.AppendInt32("target", target_);
        w.AppendBool("erase", erase_);
        w.AppendInt32("address", address_);
        w.AppendBinary("data", data_.data(), static_cast<uint32_t>(data_.size()));
        w.AppendBool("last", last_);
    });
}

void ProgramFlash::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("target")) {
            r.TakeInt32(&target_);
        } else if (r.KeyIs("erase")) {
            r.TakeBool(&erase_);
        } else if (r.KeyIs("address")) {
            r.TakeInt32(&address_);
        } else if (r.KeyIs("data")) {
            // The reader only lends a pointer and a length; assign copies the bytes, so the
            // payload owns its data. An element of another type empties the list instead of
            // keeping older bytes.
            const uint8_t* bytes = nullptr;
            uint32_t length = 0;
            if (r.GetBinary(&bytes, &length))
                data_.assign(bytes, bytes + length);
            else
                data_.clear();
        } else if (r.KeyIs("last")) {
            r.TakeBool(&last_);
        }
    }
}

void ProgramFlashReply::Encode(BsonWriter& parent) const
{
    KComAppendSubDoc(parent, "ProgramFlashReply",
                     [this](BsonWriter& w) { w.AppendBool("success", success_); });
}

void ProgramFlashReply::Decode(BsonDoc doc)
{
    for (BsonReader r(doc); r.HasElement(); r.Next()) {
        if (r.KeyIs("success"))
            r.TakeBool(&success_);
    }
}
