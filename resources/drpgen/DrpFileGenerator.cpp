/*
 * Builds one XML text of transceiver register settings per line rate. Search turns the rate text
 * into a PLL setting, its divider writes and the fraction of the feedback ratio. Generate lays
 * these out as a Common part for the PLL and a Channel part, each with shared entries and separate
 * LPM and DFE groups. WriteAll does this for the list in Rates and saves each text in a folder. A
 * failure returns an empty text or false, with the reason in error.
 */
#include "resources/drpgen/DrpFileGenerator.h"

#include "probesw/links/Qpll.h"
#include "probesw/links/QpllLimits.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace DrpFileGenerator {

namespace {

// Bits of a 16-bit register: mask is in register position, and shift moves a plain value there.
struct Field
{
    const char* name;
    uint16_t address;
    uint16_t mask;
    int shift;
};

// One output line; value is already shifted into place, and fields that share an address stay
// separate entries.
struct Entry
{
    uint16_t address;
    uint16_t value;
    uint16_t mask;
    std::string name;
};

// The channel fields that depend on the rate.
constexpr Field kRxDataWidth{"RX_DATA_WIDTH", 0x0003, 0x01E0, 5};
constexpr Field kRxOutDiv{"RXOUT_DIV", 0x0063, 0x0007, 0};
constexpr Field kRxQpllSel{"RX_QPLL_SEL", 0x0063, 0x0018, 3};
constexpr Field kRxIntDataWidth{"RX_INT_DATAWIDTH", 0x0066, 0x0003, 0};
constexpr Field kTxDataWidth{"TX_DATA_WIDTH", 0x007A, 0x001E, 1};
constexpr Field kTxIntDataWidth{"TX_INT_DATAWIDTH", 0x007A, 0x0060, 5};
constexpr Field kTxOutDiv{"TXOUT_DIV", 0x007C, 0x0700, 8};
constexpr Field kTxQpllSel{"TX_QPLL_SEL", 0x007C, 0x1800, 11};

// The receiver's equaliser, with its LPM and its DFE setting.
struct EqField
{
    Field field;
    uint16_t lpm;
    uint16_t dfe;
};
constexpr EqField kEqFields[] = {
    {{"RX_LPM_EN", 0x00D0, 0x0001, 0}, 1, 0},      {{"RX_DFE_EN", 0x00D0, 0x0002, 1}, 0, 1},
    {{"RX_DFE_TAPS", 0x00D1, 0x000F, 0}, 0, 15},   {{"RX_DFE_AGC_EN", 0x00D1, 0x0010, 4}, 0, 1},
    {{"RX_LPM_GC_EN", 0x00D2, 0x0001, 0}, 1, 0},   {{"RX_LPM_OS_EN", 0x00D2, 0x0002, 1}, 1, 0},
    {{"RX_OS_ADAPT_EN", 0x00D2, 0x0004, 2}, 1, 1},
};

// Written by the channel set-up itself: the reset it pulses and the register it reads back.
constexpr uint16_t kChannelReset = 0x003C;
constexpr uint16_t kChannelReadBack = 0x0085;

// Total entries of the shared channel group, the eight named fields included, which leaves 471
// filler words.
constexpr int kChannelShared = 479;
constexpr int kChannelEqFields = 7;
static_assert(sizeof kEqFields / sizeof kEqFields[0] == kChannelEqFields, "seven equaliser fields");

// The COMMON attributes of the two equaliser groups.
constexpr const char* kCommonLpm = "COMMON_CFG0";
constexpr const char* kCommonDfe = "COMMON_CFG1";

// Bits beyond the field are cut off by the mask. RX_DATA_WIDTH with value 3 gives 3 << 5 = 0x0060,
// inside 0x01E0.
Entry Make(const Field& field, uint32_t value)
{
    return Entry{field.address, uint16_t((value << field.shift) & field.mask), field.mask, field.name};
}

// Gb/s text to b/s times two, exactly ("6.2841796875" is 12568359375); 0 when malformed.
uint64_t DoubleRate(const std::string& text)
{
    uint64_t whole = 0;
    uint64_t fraction = 0;
    int digits = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (point) {
                // More than ten decimals are refused, not rounded, since the scale below is fixed
                // at ten.
                if (digits == 10)
                    return 0;
                fraction = fraction * 10 + uint64_t(c - '0');
                ++digits;
            } else {
                whole = whole * 10 + uint64_t(c - '0');
            }
        } else {
            return 0;
        }
    }
    // Pads to ten decimals: 5.15625 has the fraction 15625, which becomes 1562500000; a fifth of
    // it, 312500000, plus 10000000000 gives 10312500000.
    for (int i = digits; i < 10; ++i)
        fraction *= 10;
    // fraction is in 1e-10 Gb/s, which is 0.1 b/s: twice the rate in b/s is fraction / 5.
    return whole * 2000000000ull + fraction / 5;
}

unsigned Log2(unsigned value)
{
    unsigned bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

void Hex(std::string& out, uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    out += text;
}

void WriteEntry(std::string& out, const Entry& entry)
{
    out += "   <Drp Addr=\"";
    Hex(out, entry.address, 4);
    out += "\" Value=\"";
    Hex(out, entry.value, 4);
    out += "\" Mask=\"";
    Hex(out, entry.mask, 4);
    out += "\" Param=\"" + entry.name + "\"/>\n";
}

void WriteGroup(std::string& out, const char* tag, const std::vector<Entry>& entries)
{
    out += std::string("  <") + tag + ">\n";
    for (const Entry& entry : entries)
        WriteEntry(out, entry);
    out += std::string("  </") + tag + ">\n";
}

struct Setting
{
    QpllParam param;
    std::vector<DrpAttr> dividers; // as the probe software's programming writes them
    // Fraction of the feedback ratio in units of 2^-24, so below 2^24.
    uint32_t sdm = 0;
};

bool Search(const std::string& rate, Setting& setting, std::string& error)
{
    const uint64_t doubleRate = DoubleRate(rate);
    if (doubleRate == 0) {
        error = "malformed rate " + rate;
        return false;
    }
    // The probe software's unit: 10 b/s, truncated.
    const uint32_t rate10 = uint32_t(doubleRate / 20);
    Qpll qpll(nullptr, nullptr, QpllLimits());
    // The search works with the truncated rate, 628417968 for 6.2841796875, while the feedback
    // fraction below uses the exact one.
    auto found = qpll.Search(rate10, rate10, kRefClk);
    if (!found.getValue()) {
        error = "no QPLL setting for " + rate + " Gb/s";
        return false;
    }
    // Copied first, because the next call gives the found setting away. BuildDividerWrites takes
    // no setting, so it must follow SetParam.
    setting.param = *found.getValue();
    qpll.SetParam(std::move(found.getValue()));
    qpll.BuildDividerWrites(setting.dividers);

    // Feedback ratio VCO x M / reference = (2 x rate) x D x R x M / (4 x reference) with the
    // reference in Hz; its fraction on 24 bits.
    const QpllParam& p = setting.param;
    const unsigned __int128 num = (unsigned __int128)doubleRate * p.rxOutDiv * p.rateFactor * p.refClkDiv;
    const unsigned __int128 den = (unsigned __int128)4 * (kRefClk / 10);
    // The remainder drops the whole part of the ratio, and the division rounds down. A ratio of
    // 40.5 leaves half of den, which gives 0x800000.
    setting.sdm = uint32_t(((num % den) << 24) / den);
    return true;
}

std::vector<Entry> ChannelShared(const Setting& setting, uint32_t rate10)
{
    const QpllParam& p = setting.param;
    // The data widths of channel set-up, from the rate in 10 b/s.
    const unsigned intWidth = rate10 <= 660000000u ? 32 : 64;
    // At 10.3125 Gb/s rate10 is 1031250000, so both widths are 64 and the data width code is
    // Log2(64) - 3 = 3. The 128 case starts above 16.375 Gb/s, past the highest entry in Rates.
    const unsigned userWidth = rate10 <= 660000000u ? 32 : rate10 <= 1637500000u ? 64 : 128;
    // Must stay sorted by address, because the loop below compares only the next entry while the
    // address climbs.
    std::vector<Entry> named = {
        Make(kRxDataWidth, Log2(userWidth) - 3), Make(kRxOutDiv, Log2(p.rxOutDiv)),
        Make(kRxQpllSel, p.qpllIndex),           Make(kRxIntDataWidth, intWidth == 64 ? 1 : 0),
        Make(kTxDataWidth, Log2(userWidth) - 3), Make(kTxIntDataWidth, intWidth == 64 ? 1 : 0),
        Make(kTxOutDiv, Log2(p.txOutDiv)),       Make(kTxQpllSel, p.qpllIndex),
    };
    // A filler covers all 16 bits, so it must not land on a register that belongs to a named
    // field, an equaliser field or the channel set-up.
    std::map<uint16_t, bool> taken{{kChannelReset, true}, {kChannelReadBack, true}};
    for (const Entry& entry : named)
        taken[entry.address] = true;
    for (const EqField& eq : kEqFields)
        taken[eq.field.address] = true;

    // The words in address order, a named field's entries where its address falls.
    std::vector<Entry> shared;
    size_t next = 0;
    int words = kChannelShared - int(named.size());
    // Ten addresses in this range are taken, so the 471 fillers run from CH_CFG_000 to CH_CFG_1E0.
    for (uint16_t address = 0; words > 0 || next < named.size(); ++address) {
        while (next < named.size() && named[next].address == address)
            shared.push_back(named[next++]);
        if (words > 0 && !taken.count(address)) {
            char name[16];
            std::snprintf(name, sizeof name, "CH_CFG_%03X", unsigned(address));
            shared.push_back(Entry{address, 0, 0xFFFF, name});
            --words;
        }
    }
    return shared;
}

} // namespace

// Each text must be one that DoubleRate accepts: digits, at most one point and at most ten
// decimals. It also appears unchanged in the file name.
const std::vector<std::string>& Rates()
{
    static const std::vector<std::string> rates = {
        "5.0",  "5.04",        "5.15625", "5.76", "6.0",         "6.25",  "6.2841796875", "7.2",
        "8.0",  "8.056640625", "8.125",   "9.6",  "10.0",        "10.08", "10.3125",      "12.0",
        "12.5", "12.890625",   "15.0",    "16.0", "16.11328125", "16.25", "16.274410625", "16.32"};
    return rates;
}

std::string FileName(const std::string& rate)
{
    return std::string(kType) + "_" + rate + "_drp.xml";
}

std::string Generate(const std::string& rate, std::string& error)
{
    Setting setting;
    if (!Search(rate, setting, error))
        return std::string();
    const uint32_t rate10 = uint32_t(DoubleRate(rate) / 20);

    const Qpll table(nullptr, nullptr, QpllLimits());
    const auto& attributes = table.Attributes();
    std::map<std::string, uint16_t> values;
    // Divider writes get their attribute names by address and mask together, since an address
    // alone would not tell two fields of one register apart.
    for (const DrpAttr& divider : setting.dividers) {
        for (const auto& [name, attr] : attributes) {
            if (attr.address == divider.address && attr.mask == divider.mask)
                values[name] = uint16_t((uint16_t(divider.value) << divider.shift) & uint16_t(divider.mask));
        }
    }
    // value must already be in register position, as no shift is applied here.
    auto common = [&](const std::string& name, uint16_t value) {
        const DrpAttr& attr = attributes.at(name);
        return Entry{uint16_t(attr.address), uint16_t(value & uint16_t(attr.mask)), uint16_t(attr.mask),
                     name};
    };
    std::vector<Entry> commonShared;
    for (const std::string& name : Qpll::AttributeOrder()) {
        // An attribute without a divider write gets 0. The two equaliser attributes are held back
        // for their own groups.
        if (name != kCommonLpm && name != kCommonDfe)
            commonShared.push_back(common(name, values.count(name) ? values[name] : 0));
    }

    std::vector<Entry> channelLpm;
    std::vector<Entry> channelDfe;
    for (const EqField& eq : kEqFields) {
        channelLpm.push_back(Make(eq.field, eq.lpm));
        channelDfe.push_back(Make(eq.field, eq.dfe));
    }

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += std::string("<Config Type=\"") + kType + "\" RateMbps=\"" + rate + "\" Uuid=\"" + kUuid + "\">\n";
    out += " <Common>\n";
    WriteGroup(out, "Shared", commonShared);
    WriteGroup(out, "LPM", {common(kCommonLpm, 1)});
    WriteGroup(out, "DFE", {common(kCommonDfe, 1)});
    out += "  <SDMx>\n";
    // Both PLLs get a line, but only the chosen one carries the fraction: with qpllIndex 1,
    // SDM0DATA is 0.
    for (uint32_t q = 0; q < 2; ++q) {
        out += "   <Drp Addr=\"" + std::to_string(q) + "\" Value=\"";
        Hex(out, setting.param.qpllIndex == q ? setting.sdm : 0, 8);
        out += "\" Mask=\"1FFFFFF\" Param=\"SDM" + std::to_string(q) + "DATA\"/>\n";
    }
    out += "  </SDMx>\n";
    out += " </Common>\n";
    out += " <Channel>\n";
    WriteGroup(out, "Shared", ChannelShared(setting, rate10));
    WriteGroup(out, "LPM", channelLpm);
    WriteGroup(out, "DFE", channelDfe);
    out += " </Channel>\n";
    out += "</Config>\n";
    return out;
}

// Stops at the first failure, and files written before it stay. The folder must exist, as opening
// a file does not create it.
bool WriteAll(const std::string& folder, std::string& error)
{
    for (const std::string& rate : Rates()) {
        const std::string text = Generate(rate, error);
        if (text.empty())
            return false;
        const std::string path = folder + "/" + FileName(rate);
        // Binary mode keeps the line ends as written, so the bytes are the same on each platform.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.good()) {
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

} // namespace DrpFileGenerator
