/*
 * Turns the identification ROM's bytes into records. Read fetches the image through IdRomPort and
 * hands everything after the format byte to Parse. Parse and its helpers advance one shared
 * cursor, so the order of the reads is the layout and must not change. An overrun mark stays set
 * once made, which lets one check cover a whole run of reads. A failed parse can leave records in
 * the lists; only IsValid tells that the whole image was accepted.
 */
#include "probesw/core/IdRom.h"

#include "probesw/core/IdRomPort.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <string>

namespace {

// Reads little-endian fields from the received bytes only. A read past the end
// yields 0 and marks the cursor overrun; the parser checks the mark before it
// acts on a count and before it accepts a record.
class Cursor
{
public:
    Cursor(const uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    uint8_t U8()
    {
        if (pos_ >= length_) {
            overrun_ = true;
            return 0;
        }
        return data_[pos_++];
    }
    uint16_t U16()
    {
        // The low byte is read in its own statement because C++ does not fix the order in which
        // the operands of | are evaluated. Bytes 0x34, 0x12 give 0x1234.
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32()
    {
        const uint32_t low = U16();
        // Widened before the shift, since a 16-bit value would be promoted to int and could
        // overflow it.
        return low | uint32_t(U16()) << 16;
    }
    // A fixed field of n bytes holding text up to its first zero byte.
    std::string Text(std::size_t n)
    {
        std::string text;
        bool ended = false;
        // Consumes all n bytes even after the zero, so the next field starts at its fixed offset.
        // A field without a zero byte yields n characters.
        for (std::size_t i = 0; i < n; ++i) {
            const char ch = static_cast<char>(U8());
            ended = ended || ch == '\0';
            if (!ended)
                text.push_back(ch);
        }
        return text;
    }

    bool Overrun() const { return overrun_; }
    std::size_t Position() const { return pos_; }

private:
    const uint8_t* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

constexpr std::size_t kGroupNameBytes = 32;

void Fail(VelResVStd<int>& result, uint32_t code, const char* text)
{
    result.AddMsg(code, text, StatusSeverity::Critical);
    result.setValue(static_cast<int>(code));
}

void LengthMismatch(VelResVStd<int>& result)
{
    Fail(result, ProbeStatus::HwIdRomLengthMismatch, "Identification ROM length mismatch.");
}

void ReadQuads(Cursor& c, uint8_t count, UnitCfg& unit)
{
    // Checking the mark on each pass stops a large count from adding empty records after the data
    // has run out. The record that overran is still added, but Parse then rejects the whole unit.
    for (uint8_t i = 0; i < count && !c.Overrun(); ++i) {
        QuadCfg quad;
        quad.quadIndex = c.U8();
        quad.channelCount = c.U8();
        quad.transceiverType = c.U8();
        const uint8_t refClks = c.U8();
        for (uint8_t k = 0; k < refClks && !c.Overrun(); ++k) {
            RefClkCfg ref;
            ref.selector = c.U8();
            ref.frequency = c.U32();
            ref.flag = c.U8();
            quad.refClks.push_back(ref);
        }
        unit.quads.push_back(quad);
    }
}

void ReadCages(Cursor& c, uint8_t count, UnitCfg& unit)
{
    for (uint8_t i = 0; i < count && !c.Overrun(); ++i) {
        CageCfg cage;
        cage.type = c.U8();
        cage.number = c.U8();
        const uint8_t channels = c.U8();
        for (uint8_t k = 0; k < channels && !c.Overrun(); ++k) {
            CageChannelCfg ch;
            ch.lane = c.U8();
            ch.channelCode = c.U8();
            cage.channels.push_back(ch);
        }
        unit.cages.push_back(cage);
    }
}

void ReadGroups(Cursor& c, uint8_t count, UnitCfg& unit)
{
    for (uint8_t i = 0; i < count && !c.Overrun(); ++i) {
        GroupCfg group;
        group.name = c.Text(kGroupNameBytes);
        group.flag = c.U8();
        const uint8_t codes = c.U8();
        for (uint8_t k = 0; k < codes && !c.Overrun(); ++k)
            group.channelCodes.push_back(c.U8());
        unit.groups.push_back(group);
    }
}

} // namespace

VelResVStd<int> IdRom::Read(bool allowNoUnit)
{
    std::vector<uint8_t> image;
    VelResVStd<int> result = IdRomPort::ReadImage(regs_, image);
    // The empty check also keeps size() - 1 from wrapping around. A one-byte image passes with
    // length 0, and Parse reports the length mismatch.
    if (result.HasCritical() || image.empty())
        return result;
    return Parse(image.data() + 1, image.size() - 1, allowNoUnit);
}

VelResVStd<int> IdRom::Parse(const uint8_t* image, std::size_t length, bool allowNoUnit)
{
    VelResVStd<int> result(0);
    Cursor c(image, length);

    variant_ = c.U8();
    if (c.Overrun()) {
        LengthMismatch(result);
        return result;
    }
    // Happens before the remaining fields are checked, so the write stays in effect even if the
    // parse fails later. The image is already in memory, so selecting an area does not disturb the
    // reading.
    if (variant_ == 2) {
        regs_.SelectArea(RegBlock::kPlatformArea, 0);
        regs_.Write(5, 1, 1);
    }

    const uint8_t interpreters = c.U8();
    for (uint8_t i = 0; i < interpreters && !c.Overrun(); ++i) {
        const uint8_t first = c.U8();
        interpreters_.push_back({first, c.U8()});
    }
    for (uint32_t& clk : sysClk_)
        clk = c.U32();
    const uint8_t flash = c.U8();
    for (uint8_t i = 0; i < flash && !c.Overrun(); ++i) {
        IdRomEntry entry;
        entry.manufacturerId = c.U8();
        entry.memoryType = c.U8();
        entry.density = c.U8();
        flash_.push_back(entry);
    }
    const uint8_t units = c.U8();
    // Covers every read since the interpreter count, and comes before the unit count is acted on.
    if (c.Overrun()) {
        LengthMismatch(result);
        return result;
    }
    if (units == 0 && !allowNoUnit)
        Fail(result, ProbeStatus::HwIdRomContentError,
             "No unit defined. At least one probe unit must be configured.");

    // Each pass adds a unit, records a critical failure or returns, so the loop ends. The size of
    // the list also serves as the index of the next unit.
    while (units_.size() < units && !result.HasCritical()) {
        UnitCfg unit;
        unit.memorySize = c.U8();
        unit.fifoCtlParam = c.U16();
        unit.memoryBase = c.U32();
        unit.maxLineRate = c.U32();
        unit.linkHandlers = c.U8();
        unit.unitIndex = static_cast<uint8_t>(units_.size());
        const uint8_t quads = c.U8();
        if (c.Overrun()) {
            LengthMismatch(result);
            return result;
        }
        if (quads == 0) {
            Fail(result, ProbeStatus::HwIdRomContentError,
                 "No Quad defined. At least one quad must be configured.");
            break; // the rest of the record is not read
        }
        ReadQuads(c, quads, unit);
        const uint8_t cages = c.U8();
        if (c.Overrun()) {
            LengthMismatch(result);
            return result;
        }
        // A count of 0 has no records behind it, so the cursor is still in step and the groups can
        // be read. One parse can thus report both missing cages and missing groups.
        if (cages == 0)
            Fail(result, ProbeStatus::HwIdRomContentError,
                 "No cage defined. At least one connector cage must be configured.");
        else
            ReadCages(c, cages, unit);
        const uint8_t groups = c.U8();
        if (c.Overrun()) {
            LengthMismatch(result);
            return result;
        }
        if (groups == 0)
            Fail(result, ProbeStatus::HwIdRomContentError,
                 "No group of channels defined. At least one group must be configured.");
        else
            ReadGroups(c, groups, unit);
        // The group records are the last of the unit, so this check keeps a truncated one from
        // being accepted.
        if (c.Overrun()) {
            LengthMismatch(result);
            return result;
        }
        if (!result.HasCritical())
            units_.push_back(unit);
    }

    if (!result.HasCritical()) {
        // Left-over bytes are a mismatch just as missing ones are. With no interpreters, flash
        // devices or units, the length must be exactly 16: the variant, three counts and 12 clock
        // bytes.
        if (c.Position() == length)
            valid_ = true;
        else
            LengthMismatch(result);
    }
    return result;
}
