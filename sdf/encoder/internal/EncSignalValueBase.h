#pragma once

#include "sdf/encoder/internal/EncValueStore.h"

#include <cstdint>

// Views on one value record of a value store. A view does not own its record;
// it is put on records by the lists and the fold chain. Planes are the
// signal's width in bytes long, bit 0 of the value in bit 0 of the first byte.
//
// Record planes: raw = {value}; folded width 1 = {first, last, toggled};
// folded wider = {first, last, minimum, maximum}.
class EncSignalValueBase
{
public:
    explicit EncSignalValueBase(uint32_t planeSize) : planeSize_(planeSize) {}
    virtual ~EncSignalValueBase() = default;

    void SetRecord(uint8_t* rec) { rec_ = rec; }
    uint8_t* Record() const { return rec_; }
    uint8_t* Plane(uint32_t i) const { return rec_ + EncRecord::kHeaderSize + i * planeSize_; }
    uint32_t PlaneSize() const { return planeSize_; }
    bool IsValid() const { return rec_ && EncRecord::Valid(rec_); }
    uint64_t Sample() const { return EncRecord::Sample(rec_); }
    uint64_t Header() const { return EncRecord::Header(rec_); }
    void SetHeader(uint64_t h) { EncRecord::SetHeader(rec_, h); }
    virtual bool IsRaw() const { return false; }

    virtual void CopyHeader(const EncSignalValueBase& other) { SetHeader(other.Header()); }
    virtual void CopyValue(const EncSignalValueBase&) {}
    virtual bool Equals(const EncSignalValueBase&) const { return false; }
    virtual bool Varies() const { return false; }
    virtual void StartFromRaw(const EncSignalValueBase&) {}
    virtual void CopyHeaderFirstLast(const EncSignalValueBase&) {}
    virtual void FoldRaw(const EncSignalValueBase&) {}
    virtual void CopyLast(const EncSignalValueBase&) {}
    virtual bool EqualsRaw(const EncSignalValueBase&) const { return false; }
    virtual bool FirstLastEqual(const EncSignalValueBase&) const { return false; }
    virtual void StartFromFolded(const EncSignalValueBase&) {}
    virtual void FoldFolded(const EncSignalValueBase&) {}
    virtual bool EqualsFolded(const EncSignalValueBase&) const { return false; }

    // Unsigned comparison of two planes, from the highest byte down.
    static int ComparePlanes(const uint8_t* a, const uint8_t* b, uint32_t n);

protected:
    uint8_t* rec_ = nullptr;
    uint32_t planeSize_;
};

class EncSignalValueRaw : public EncSignalValueBase
{
public:
    using EncSignalValueBase::EncSignalValueBase;
    bool IsRaw() const override { return true; }
    void CopyHeader(const EncSignalValueBase& other) override;
    void CopyValue(const EncSignalValueBase& other) override;
    bool Equals(const EncSignalValueBase& other) const override;
};

// Common part of the folded views: header, first and last.
class EncSignalValueFolded : public EncSignalValueBase
{
public:
    using EncSignalValueBase::EncSignalValueBase;
    void StartFromRaw(const EncSignalValueBase& v) override;
    void CopyHeaderFirstLast(const EncSignalValueBase& c) override;
    void CopyLast(const EncSignalValueBase& c) override;
    bool EqualsRaw(const EncSignalValueBase& v) const override;
    bool FirstLastEqual(const EncSignalValueBase& c) const override;
    bool Equals(const EncSignalValueBase& other) const override
    {
        return other.IsRaw() ? EqualsRaw(other) : EqualsFolded(other);
    }
};

class EncSignalValueFoldedBit : public EncSignalValueFolded
{
public:
    EncSignalValueFoldedBit() : EncSignalValueFolded(1) {}
    void CopyHeader(const EncSignalValueBase& other) override;
    void CopyValue(const EncSignalValueBase& other) override;
    bool Varies() const override { return *Plane(2) != 0; }
    void StartFromRaw(const EncSignalValueBase& v) override;
    void FoldRaw(const EncSignalValueBase& v) override;
    void StartFromFolded(const EncSignalValueBase& c) override;
    void FoldFolded(const EncSignalValueBase& c) override;
    bool EqualsFolded(const EncSignalValueBase& c) const override;
};

class EncSignalValueFoldedBus : public EncSignalValueFolded
{
public:
    using EncSignalValueFolded::EncSignalValueFolded;
    void CopyHeader(const EncSignalValueBase& other) override;
    void CopyValue(const EncSignalValueBase& other) override;
    bool Varies() const override;
    void StartFromRaw(const EncSignalValueBase& v) override;
    void FoldRaw(const EncSignalValueBase& v) override;
    void StartFromFolded(const EncSignalValueBase& c) override;
    void FoldFolded(const EncSignalValueBase& c) override;
    bool EqualsFolded(const EncSignalValueBase& c) const override;
};
