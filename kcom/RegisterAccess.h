/*
 * Holds the payloads that read or write registers of a probe or of an IP, and those that program
 * flash and report the outcome. A shared base carries the type, mode, address and the list of
 * value and mask pairs; two derived classes add where the access goes and wrap the base's document
 * in their own. One object can serve as request and answer: a handler fills in the entries through
 * the mutable DataAt, and the result is encoded again. The sequence number stays outside the
 * encoded form, so it has to be set separately after a decode.
 */
#pragma once

#include "kcom/LinkPayloads.h"

#include <cstdint>
#include <vector>

class RegisterAccessData
{
public:
    RegisterAccessData() = default;
    // Value comes first, then mask. Both have the same type, so swapped arguments compile without
    // a complaint.
    RegisterAccessData(uint32_t value, uint32_t mask) : value_(value), mask_(mask) {}
    uint32_t getValue() const { return value_; }
    void setValue(uint32_t v) { value_ = v; }
    uint32_t getMask() const { return mask_; }
    void setMask(uint32_t v) { mask_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    uint32_t value_ = 0;
    uint32_t mask_ = 0;
};

// The request of a register access and, filled in, its answer. Entries append
// on decode, so a repeated "RegisterAccess" document adds to the list.
class RegisterAccess
{
public:
    // Virtual so that a derived access may be deleted through a base pointer.
    virtual ~RegisterAccess() = default;

    int32_t getType() const { return type_; } // 0 read, 1 write, 2 masked write
    void setType(int32_t v) { type_ = v; }
    int32_t getMode() const { return mode_; }
    void setMode(int32_t v) { mode_ = v; }
    int32_t getAddr() const { return addr_; }
    void setAddr(int32_t v) { addr_ = v; }
    uint32_t getSeqNr() const { return seqNr_; }
    void setSeqNr(uint32_t v) { seqNr_ = v; }
    void AddData(uint32_t value, uint32_t mask) { data_.emplace_back(value, mask); }
    // Growing appends entries with value 0 and mask 0, shrinking drops entries from the end:
    // resizing 2 entries to 5 keeps the first two and adds three zero pairs.
    void ResizeData(size_t n) { data_.resize(n); }
    size_t NrOfData() const { return data_.size(); }
    // Throws std::out_of_range for an index outside the list.
    const RegisterAccessData& DataAt(size_t i) const { return data_.at(i); }
    // The reference is good only until the list grows or shrinks; AddData and ResizeData may move
    // the entries.
    RegisterAccessData& DataAt(size_t i) { return data_.at(i); }
    const std::vector<RegisterAccessData>& getData() const { return data_; }

    // Not virtual: called through a RegisterAccess reference, Encode and Decode handle the shared
    // part alone and leave out bank, index or link. Call them on the derived type for the whole
    // message.
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

protected:
    // Protected so that only derived classes create or copy the shared part; code outside cannot
    // slice a probe or IP access down to its base.
    RegisterAccess() = default;
    RegisterAccess(const RegisterAccess&) = default;
    RegisterAccess& operator=(const RegisterAccess&) = default;

private:
    int32_t type_ = 0;
    int32_t mode_ = 0;
    int32_t addr_ = 0;
    std::vector<RegisterAccessData> data_;
    uint32_t seqNr_ = 0; // not carried; the probe-side decoder sets it from the frame
};

class ProbeRegisterAccess : public RegisterAccess
{
public:
    // Has to be spelled out, because declaring the copy constructor suppresses the implicit
    // default one.
    ProbeRegisterAccess() = default;
    ProbeRegisterAccess(const ProbeRegisterAccess&) = default;
    ProbeRegisterAccess& operator=(const ProbeRegisterAccess&) = default;

    int32_t getBank() const { return bank_; }
    void setBank(int32_t v) { bank_ = v; }
    int32_t getIndex() const { return index_; }
    void setIndex(int32_t v) { index_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t bank_ = 0;
    int32_t index_ = 0;
};

class IpRegisterAccess : public RegisterAccess
{
public:
    IpRegisterAccess() = default;
    IpRegisterAccess(const IpRegisterAccess&) = default;
    IpRegisterAccess& operator=(const IpRegisterAccess&) = default;

    int32_t getLink() const { return link_; }
    void setLink(int32_t v) { link_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    // Written beside the nested "RegisterAccess" document, not inside it.
    int32_t link_ = 0;
};

class ProgramFlash
{
public:
    int32_t getTarget() const { return target_; }
    void setTarget(int32_t v) { target_ = v; }
    bool getErase() const { return erase_; }
    void setErase(bool v) { erase_ = v; }
    int32_t getAddress() const { return address_; }
    void setAddress(int32_t v) { address_ = v; }
    const std::vector<uint8_t>& getData() const { return data_; }
    // Taken by value and moved in, so a caller that passes a temporary or moves its vector avoids
    // a copy of the bytes.
    void SetData(std::vector<uint8_t> data) { data_ = std::move(data); }
    // The number of data bytes taken as 16 bits.
    uint16_t GetDataSize() const { return static_cast<uint16_t>(data_.size()); }
    bool getLast() const { return last_; }
    void setLast(bool v) { last_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t target_ = 0;
    bool erase_ = false;
    int32_t address_ = 0;
    std::vector<uint8_t> data_;
    bool last_ = false;
};

class ProgramFlashReply
{
public:
    bool getSuccess() const { return success_; }
    void setSuccess(bool v) { success_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    // Stays false until set or decoded, so a reply without the "success" key reads as a failure on
    // a new object.
    bool success_ = false;
};
