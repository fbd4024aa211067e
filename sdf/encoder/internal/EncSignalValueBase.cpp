/*
 * Copies, compares and folds signal values in place, each being a header plus byte planes. A
 * folded value is started from its first change, which supplies the header, and later changes then
 * update the planes only. Plane 0 keeps the first value and plane 1 the last; a bit adds a changed
 * flag in plane 2, a bus its smallest and largest values in planes 2 and 3. The planes lie back to
 * back, so a single copy or compare can span several of them.
 */
#include "sdf/encoder/internal/EncSignalValueBase.h"

#include <cstring>

int EncSignalValueBase::ComparePlanes(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    // Runs from the highest byte down because values are stored low byte first: 0x0100 (bytes 00
    // 01) must rank above 0x00FF (bytes FF 00).
    for (uint32_t i = n; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void EncSignalValueRaw::CopyHeader(const EncSignalValueBase& other)
{
    // Takes the value along with the header, and marks the result valid even if the source was
    // not.
    SetHeader(other.Header() | EncRecord::kValidBit);
    std::memcpy(Plane(0), other.Plane(0), planeSize_);
}

void EncSignalValueRaw::CopyValue(const EncSignalValueBase& other)
{
    // The record keeps its own sample number; only the value is replaced.
    SetHeader(Header() | EncRecord::kValidBit);
    std::memcpy(Plane(0), other.Plane(0), planeSize_);
}

bool EncSignalValueRaw::Equals(const EncSignalValueBase& other) const
{
    return std::memcmp(Plane(0), other.Plane(0), planeSize_) == 0;
}

void EncSignalValueFolded::StartFromRaw(const EncSignalValueBase& v)
{
    SetHeader(v.Header());
    std::memcpy(Plane(0), v.Plane(0), planeSize_);
    std::memcpy(Plane(1), v.Plane(0), planeSize_);
}

void EncSignalValueFolded::CopyHeaderFirstLast(const EncSignalValueBase& c)
{
    SetHeader(c.Header());
    std::memcpy(Plane(0), c.Plane(0), 2 * planeSize_);
}

void EncSignalValueFolded::CopyLast(const EncSignalValueBase& c)
{
    std::memcpy(Plane(1), c.Plane(1), planeSize_);
}

bool EncSignalValueFolded::EqualsRaw(const EncSignalValueBase& v) const
{
    return std::memcmp(Plane(0), v.Plane(0), planeSize_) == 0 &&
           std::memcmp(Plane(1), v.Plane(0), planeSize_) == 0;
}

bool EncSignalValueFolded::FirstLastEqual(const EncSignalValueBase& c) const
{
    return std::memcmp(Plane(0), c.Plane(0), 2 * planeSize_) == 0;
}

void EncSignalValueFoldedBit::CopyHeader(const EncSignalValueBase& other)
{
    SetHeader(other.Header());
}

void EncSignalValueFoldedBit::CopyValue(const EncSignalValueBase& other)
{
    std::memcpy(Plane(0), other.Plane(0), 3);
}

void EncSignalValueFoldedBit::StartFromRaw(const EncSignalValueBase& v)
{
    EncSignalValueFolded::StartFromRaw(v);
    *Plane(2) = 0;
}

void EncSignalValueFoldedBit::FoldRaw(const EncSignalValueBase& v)
{
    // Once set, the flag stays set, so it shows a pulse that first and last hide: 0, 1, 0 ends
    // with both at 0 and the flag at 1.
    const uint8_t nv = *v.Plane(0);
    if (*Plane(1) != nv)
        *Plane(2) = 1;
    *Plane(1) = nv;
}

void EncSignalValueFoldedBit::StartFromFolded(const EncSignalValueBase& c)
{
    SetHeader(c.Header());
    std::memcpy(Plane(0), c.Plane(0), 3);
}

void EncSignalValueFoldedBit::FoldFolded(const EncSignalValueBase& c)
{
    // A change can lie inside c or at the seam: last 0 here followed by first 1 in c sets the flag
    // even when c is constant.
    if (*Plane(1) != *c.Plane(0) || *c.Plane(2) != 0)
        *Plane(2) = 1;
    *Plane(1) = *c.Plane(1);
}

bool EncSignalValueFoldedBit::EqualsFolded(const EncSignalValueBase& c) const
{
    return std::memcmp(Plane(0), c.Plane(0), 3) == 0;
}

void EncSignalValueFoldedBus::CopyHeader(const EncSignalValueBase& other)
{
    SetHeader(other.Header());
}

void EncSignalValueFoldedBus::CopyValue(const EncSignalValueBase& other)
{
    std::memcpy(Plane(0), other.Plane(0), 4 * planeSize_);
}

bool EncSignalValueFoldedBus::Varies() const
{
    // Compares smallest with largest, since first and last alone would miss 3, 7, 3.
    return std::memcmp(Plane(2), Plane(3), planeSize_) != 0;
}

void EncSignalValueFoldedBus::StartFromRaw(const EncSignalValueBase& v)
{
    EncSignalValueFolded::StartFromRaw(v);
    std::memcpy(Plane(2), v.Plane(0), planeSize_);
    std::memcpy(Plane(3), v.Plane(0), planeSize_);
}

void EncSignalValueFoldedBus::FoldRaw(const EncSignalValueBase& v)
{
    const uint8_t* nv = v.Plane(0);
    std::memcpy(Plane(1), nv, planeSize_);
    // Smallest never exceeds largest, so one value cannot move both. Folding 5, 2, 9 gives first
    // 5, last 9, smallest 2, largest 9.
    if (ComparePlanes(nv, Plane(2), planeSize_) < 0)
        std::memcpy(Plane(2), nv, planeSize_);
    else if (ComparePlanes(nv, Plane(3), planeSize_) > 0)
        std::memcpy(Plane(3), nv, planeSize_);
}

void EncSignalValueFoldedBus::StartFromFolded(const EncSignalValueBase& c)
{
    SetHeader(c.Header());
    std::memcpy(Plane(0), c.Plane(0), 4 * planeSize_);
}

void EncSignalValueFoldedBus::FoldFolded(const EncSignalValueBase& c)
{
    // The first value of c needs no look of its own: its smallest and largest already cover it.
    std::memcpy(Plane(1), c.Plane(1), planeSize_);
    if (ComparePlanes(c.Plane(2), Plane(2), planeSize_) < 0)
        std::memcpy(Plane(2), c.Plane(2), planeSize_);
    if (ComparePlanes(c.Plane(3), Plane(3), planeSize_) > 0)
        std::memcpy(Plane(3), c.Plane(3), planeSize_);
}

bool EncSignalValueFoldedBus::EqualsFolded(const EncSignalValueBase& c) const
{
    // Headers are left out, so equal folds at different samples match.
    return std::memcmp(Plane(0), c.Plane(0), 4 * planeSize_) == 0;
}
