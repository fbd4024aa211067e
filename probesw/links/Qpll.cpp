/*
 * Finds, programs and watches the setting of a quad PLL. Search is pure arithmetic on the limits
 * copied at construction and touches no register. Its result matters to the hardware once SetParam
 * has stored it and Configure writes its dividers, unless Configure is given a ready-made register
 * list instead. Programming happens under reset, and the lock bit is polled after the release.
 * param_ and configured_ link the steps: GetLineRates needs both, the divider writes need param_.
 */
#include "probesw/links/Qpll.h"

#include "kcom/DrpConfig.h"
#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/links/DrpBatch.h"
#include "probesw/links/SenderDelay.h"

#include <cstdio>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;

// Quad registers.
constexpr uint16_t kQuadControl = 0x1E;
constexpr uint16_t kQpllReset = 0x0004;
constexpr uint16_t kQuadStatus = 0x1F;
constexpr uint16_t kSdmLow = 0x28;
constexpr uint16_t kSdmHigh = 0x29;
constexpr uint16_t kSdmTaken = 0x4000;

struct AttrRow
{
    const char* name;
    int32_t address;
    // The mask is in register position: QPLL0_REFCLK_DIV has mask 0x0F80 and shift 7, so a value
    // is shifted first and masked afterwards.
    uint16_t mask;
    int16_t shift;
};

// The COMMON block's DRP attributes, in construction order.
constexpr AttrRow kCommonAttrs[] = {
    {"QPLL0_CFG0", 0x0008, 0xFFFF, 0},
    {"COMMON_CFG0", 0x0009, 0xFFFF, 0},
    {"RSVD_ATTR_0", 0x000B, 0xFFFF, 0},
    {"PPF0_CFG", 0x000D, 0xFFFF, 0},
    {"QPLL0CLKOUT_RATE", 0x000E, 0x0001, 0},
    {"QPLL0_CFG1", 0x0010, 0xFFFF, 0},
    {"QPLL0_CFG2", 0x0011, 0xFFFF, 0},
    {"QPLL0_LOCK_CFG", 0x0012, 0xFFFF, 0},
    {"QPLL0_INIT_CFG0", 0x0013, 0xFFFF, 0},
    {"QPLL0_INIT_CFG1", 0x0014, 0xFF00, 8},
    {"QPLL0_FBDIV", 0x0014, 0x00FF, 0},
    {"QPLL0_CFG3", 0x0015, 0xFFFF, 0},
    {"QPLL0_CP", 0x0016, 0x03FF, 0},
    {"QPLL0_REFCLK_DIV", 0x0018, 0x0F80, 7},
    {"QPLL0_LPF", 0x0019, 0x03FF, 0},
    {"QPLL0_CFG1_G3", 0x001A, 0xFFFF, 0},
    {"QPLL0_CFG2_G3", 0x001B, 0xFFFF, 0},
    {"QPLL0_LPF_G3", 0x001C, 0x03FF, 0},
    {"QPLL0_LOCK_CFG_G3", 0x001D, 0xFFFF, 0},
    {"RSVD_ATTR0", 0x001E, 0xFFFF, 0},
    {"QPLL0_FBDIV_G3", 0x001F, 0xFF00, 8},
    {"QPLL0_RATE_SW_USE_DRP", 0x001F, 0x0008, 3},
    {"QPLL0_PCIE_EN", 0x001F, 0x0004, 2},
    {"RXRECCLKOUT0_SEL", 0x001F, 0x0003, 0},
    {"QPLL0_SDM_CFG0", 0x0020, 0xFFFF, 0},
    {"QPLL0_SDM_CFG1", 0x0021, 0xFFFF, 0},
    {"SDM0INITSEED0_0", 0x0022, 0xFFFF, 0},
    {"SDM0INITSEED0_1", 0x0023, 0x01FF, 0},
    {"QPLL0_SDM_CFG2", 0x0024, 0xFFFF, 0},
    {"QPLL0_CP_G3", 0x0025, 0x03FF, 0},
    {"RSVD_ATTR1", 0x002D, 0xFFFF, 0},
    {"QPLL0_CFG4", 0x0030, 0xFFFF, 0},
    {"UB_CFG0", 0x0048, 0xFFFF, 0},
    {"UB_CFG1", 0x004C, 0xFFFF, 0},
    {"UB_CFG2", 0x0050, 0xFFFF, 0},
    {"UB_CFG3", 0x0054, 0xFFFF, 0},
    {"UB_CFG4", 0x0058, 0xFFFF, 0},
    {"UB_CFG5", 0x005C, 0xFFFF, 0},
    {"UB_CFG6", 0x005F, 0xFFFF, 0},
    {"BIAS_CFG0", 0x0081, 0xFFFF, 0},
    {"BIAS_CFG1", 0x0082, 0xFFFF, 0},
    {"BIAS_CFG2", 0x0083, 0xFFFF, 0},
    {"BIAS_CFG3", 0x0084, 0xFFFF, 0},
    {"BIAS_CFG4", 0x0086, 0xFFFF, 0},
    {"QPLL1_CFG0", 0x0088, 0xFFFF, 0},
    {"COMMON_CFG1", 0x0089, 0xFFFF, 0},
    {"POR_CFG", 0x008B, 0xFFFF, 0},
    {"PPF1_CFG", 0x008D, 0xFFFF, 0},
    {"QPLL1CLKOUT_RATE", 0x008E, 0x0001, 0},
    {"BIAS_CFG_RSVD", 0x008F, 0xFFFF, 0},
    {"QPLL1_CFG1", 0x0090, 0xFFFF, 0},
    {"QPLL1_CFG2", 0x0091, 0xFFFF, 0},
    {"QPLL1_LOCK_CFG", 0x0092, 0xFFFF, 0},
    {"QPLL1_INIT_CFG0", 0x0093, 0xFFFF, 0},
    {"QPLL1_INIT_CFG1", 0x0094, 0xFF00, 8},
    {"QPLL1_FBDIV", 0x0094, 0x00FF, 0},
    {"QPLL1_CFG3", 0x0095, 0xFFFF, 0},
    {"QPLL1_CP", 0x0096, 0x03FF, 0},
    {"QPLL1_REFCLK_DIV", 0x0098, 0x0F80, 7},
    {"SARC_EN", 0x0098, 0x1000, 12},
    {"SARC_SEL", 0x0098, 0x2000, 13},
    {"QPLL1_LPF", 0x0099, 0xFFFF, 0},
    {"QPLL1_CFG1_G3", 0x009A, 0xFFFF, 0},
    {"QPLL1_CFG2_G3", 0x009B, 0xFFFF, 0},
    {"QPLL1_LPF_G3", 0x009C, 0x03FF, 0},
    {"QPLL1_LOCK_CFG_G3", 0x009D, 0xFFFF, 0},
    {"RSVD_ATTR2", 0x009E, 0xFFFF, 0},
    {"QPLL1_FBDIV_G3", 0x009F, 0xFF00, 8},
    {"QPLL1_RATE_SW_USE_DRP", 0x009F, 0x0008, 3},
    {"QPLL1_PCI_EN", 0x009F, 0x0004, 2},
    {"RXRECCLKOUT1_SEL", 0x009F, 0x0003, 0},
    {"QPLL1_SDM_CFG0", 0x00A0, 0xFFFF, 0},
    {"QPLL1_SDM_CFG1", 0x00A1, 0xFFFF, 0},
    {"SDM1INITSEED0_0", 0x00A2, 0xFFFF, 0},
    {"SDM1INITSEED0_1", 0x00A3, 0x01FF, 0},
    {"QPLL1_SDM_CFG2", 0x00A4, 0xFFFF, 0},
    {"QPLL1_CP_G3", 0x00A5, 0x03FF, 0},
    {"RSVD_ATTR3", 0x00AD, 0xFFFF, 0},
    {"QPLL1_CFG4", 0x00B0, 0xFFFF, 0},
};

uint64_t AbsDiff(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

} // namespace

// sdmScale_ is computed from the member sdmWidth_, which must therefore stay declared before it. A
// width of 24 gives 16777216. A width of 32 or more would be an undefined shift and gives 0
// instead; Search then rejects fractional settings, because the recomputed VCO is 0 and the error
// 1000000 ppm.
Qpll::Qpll(RegBlock* regs, IpRegBlock* drp, const QpllLimits& limits)
    : regs_(regs), drp_(drp), vcoMin_(limits.vcoMin), vcoMax_(limits.vcoMax), nMin_(limits.nMin),
      nMax_(limits.nMax), mMin_(limits.mMin), mMax_(limits.mMax), rateFactors_(limits.rateFactors),
      outDividers_(limits.outDividers), sdmWidth_(limits.sdmWidth), ppmTolerance_(limits.ppmTolerance),
      sdmScale_(sdmWidth_ < 32 ? uint32_t(1) << sdmWidth_ : 0)
{
    for (const AttrRow& row : kCommonAttrs)
        attributes_[row.name] = DrpAttr{row.address, 0, static_cast<int16_t>(row.mask), row.shift};
}

std::vector<std::string> Qpll::AttributeOrder()
{
    std::vector<std::string> names;
    for (const AttrRow& row : kCommonAttrs)
        names.emplace_back(row.name);
    return names;
}

// Four steps, each able to end the search with a critical message: VCO with RX divider, reference
// divider M, feedback divider N with an optional fraction, TX divider. A rate of 0 lies below the
// default VCO minimums and fails in the first.
VelResVStd<std::unique_ptr<QpllParam>> Qpll::Search(uint32_t rxRate, uint32_t txRate, uint32_t refClk) const
{
    VelResVStd<std::unique_ptr<QpllParam>> result;

    // The first hit wins: QPLL0 before QPLL1, full rate before half, the
    // smaller divider first. A VCO above the range ends that QPLL's scan.
    bool hit = false;
    uint8_t q = 0;
    uint8_t rateFactor = 0;
    uint8_t outDiv = 0;
    uint64_t vco = 0;
    for (std::size_t qi = 0; qi < vcoMax_.size() && qi < vcoMin_.size() && !hit; ++qi) {
        bool tooHigh = false;
        for (uint8_t r : rateFactors_) {
            for (uint8_t d : outDividers_) {
                // A line carries two bits per clock cycle, hence the halving; 64 bits keep the
                // product from overflowing. At 10.3125 Gb/s rxRate is 1031250000: d = 1 gives
                // 515625000, too low, and d = 2 gives 1031250000, inside QPLL0's default range.
                const uint64_t v = (uint64_t(rxRate) * d * r) >> 1;
                if (v > vcoMax_[qi]) {
                    // Stopping here relies on factors and dividers in ascending order. At 18 Gb/s
                    // QPLL0 gets 900000000 for d = 1, below 980000000, and 1800000000 for d = 2,
                    // above 1637500000; QPLL1 then accepts 900000000.
                    tooHigh = true;
                    break;
                }
                if (v >= vcoMin_[qi]) {
                    hit = true;
                    q = static_cast<uint8_t>(qi);
                    rateFactor = r;
                    outDiv = d;
                    vco = v;
                    break;
                }
            }
            if (tooHigh || hit)
                break;
        }
    }
    if (!hit) {
        result.AddMsg(ProbeStatus::QpllNoVcoRange, "", kCritical);
        return result;
    }

    const uint64_t g = vco * 100; // 0.1 Hz, like the reference clock
    const uint64_t ref = refClk;

    uint8_t m = 0;
    for (unsigned cand = mMin_; cand <= mMax_; ++cand) {
        if (cand == 0)
            continue;
        // Takes the smallest M that puts the target between nMin and nMax times the divided clock.
        // For 156.25 MHz ref is 1562500000, so M = 1 spans 25000000000 to 250000000000 and holds
        // the target 103125000000. A clock of 0 fits no M.
        if (nMin_ * ref / cand <= g && g <= nMax_ * ref / cand) {
            m = static_cast<uint8_t>(cand);
            break;
        }
    }
    if (m == 0) {
        // No reference divider in range reaches the VCO from this clock.
        result.AddMsg(ProbeStatus::QpllVcoOutOfTolerance,
                      "RefClk=" + std::to_string(refClk) + " needs a reference divider outside " +
                          std::to_string(mMin_) + " to " + std::to_string(mMax_),
                      kCritical);
        return result;
    }

    unsigned lo = nMin_;
    unsigned hi = nMax_;
    unsigned n = lo;
    uint64_t f = 0;
    unsigned half = 0;
    // Bisects N. In the 10.3125 Gb/s example n runs through 88, 52, 70, 61, 65, 67 and 66, which
    // hits the target exactly. The loop also ends at a step of 1, and f may then lie on either
    // side of g.
    do {
        half = (hi - lo) / 2;
        n = lo + half;
        f = n * ref / m;
        if (f == g)
            break;
        if (f < g)
            lo = n;
        else
            hi = n;
    } while (half > 1);

    bool fractional = false;
    uint32_t sdm = 0;
    if (f != g) {
        // The division truncates, so an error of 20.9 ppm counts as 20 and passes a tolerance of
        // 20.
        const uint64_t ppm = AbsDiff(g, f) * 1000000 / g;
        // An integer N within the tolerance is taken as it is.
        if (ppm > ppmTolerance_) {
            if (f < g && n < nMax_) {
                ++n;
                f = n * ref / m;
            }
            // sdm is the ratio of the target to f, scaled by sdmScale_. Multiplying it back shows
            // what the truncation costs, and that error must meet the same tolerance.
            const uint64_t ratio = f ? uint64_t(sdmScale_) * g / f : 0;
            sdm = static_cast<uint32_t>(ratio);
            const uint64_t v = sdmScale_ ? uint64_t(sdm) * f / sdmScale_ : 0;
            const uint64_t ppm2 = AbsDiff(g, v) * 1000000 / g;
            if (f == 0 || ppm2 > ppmTolerance_) {
                result.AddMsg(ProbeStatus::QpllVcoOutOfTolerance,
                              std::to_string(ppm2) + "ppm > +/-" + std::to_string(ppmTolerance_) + " ppm",
                              kCritical);
                return result;
            }
            fractional = true;
        }
    }

    uint8_t txOutDiv = 0;
    const uint64_t clk2 = (2 * vco) / rateFactor;
    for (uint8_t d : outDividers_) {
        // The TX rate gets no tolerance and must equal the divided clock exactly. A VCO of
        // 1031250000 at full rate gives clk2 = 2062500000, so a TX rate of 515625000 finds divider
        // 4.
        if (d != 0 && txRate == clk2 / d) {
            txOutDiv = d;
            break;
        }
    }
    if (txOutDiv == 0) {
        result.AddMsg(ProbeStatus::QpllOutputDividerOutOfRange, "", kCritical);
        return result;
    }

    // refClkSel stays at 255 here; Quad::FindQpllParams fills it in, since Search is given only a
    // frequency.
    auto param = std::make_unique<QpllParam>();
    param->fbDiv = static_cast<uint8_t>(n);
    param->refClkDiv = m;
    param->rateFactor = rateFactor;
    param->rxOutDiv = outDiv;
    param->txOutDiv = txOutDiv;
    param->clkOut = static_cast<uint32_t>(vco / rateFactor);
    param->qpllIndex = q;
    param->fractional = fractional;
    param->sdmData = sdm;
    param->valid = true;
    result.setValue(std::move(param));
    return result;
}

void Qpll::SetParam(std::unique_ptr<QpllParam> param)
{
    param_ = std::move(param);
}

void Qpll::GetLineRates(std::vector<uint32_t>& rates) const
{
    rates.clear();
    if (!configured_ || !param_)
        return;
    for (uint8_t d : outDividers_)
        if (d != 0)
            rates.push_back(static_cast<uint32_t>(2 * uint64_t(param_->clkOut) / d));
}

void Qpll::BuildDividerWrites(std::vector<DrpAttr>& writes) const
{
    if (!param_)
        return;
    const bool qpll0 = param_->qpllIndex == 0;
    auto add = [&](const char* name0, const char* name1, int value) {
        DrpAttr attr = attributes_.at(qpll0 ? name0 : name1);
        attr.value = static_cast<int16_t>(value);
        writes.push_back(attr);
    };
    // The fields hold codes, not the dividers themselves: rate factor 1 is written as 1 and 2 as
    // 0, N = 66 as 64, and M = 1 as 16, while M = 2, 3 and 4 become 0, 1 and 2.
    add("QPLL0CLKOUT_RATE", "QPLL1CLKOUT_RATE", param_->rateFactor == 1 ? 1 : 0);
    add("QPLL0_FBDIV", "QPLL1_FBDIV", param_->fbDiv - 2);
    add("QPLL0_REFCLK_DIV", "QPLL1_REFCLK_DIV", param_->refClkDiv == 1 ? 16 : param_->refClkDiv - 2);
}

int Qpll::WriteDividers()
{
    std::vector<DrpAttr> attrs;
    BuildDividerWrites(attrs);
    std::vector<DrpWrite> writes;
    for (const DrpAttr& a : attrs) {
        const uint16_t mask = static_cast<uint16_t>(a.mask);
        // For M = 1 the code 16 shifted by 7 gives 0x0800. The mask goes along because other
        // attributes share these registers, such as SARC_EN and SARC_SEL at 0x0098.
        writes.push_back({static_cast<uint16_t>(a.address),
                          static_cast<uint16_t>((static_cast<uint16_t>(a.value) << a.shift) & mask), mask});
    }
    return WriteDrpBatch(*drp_, writes);
}

VelResStd Qpll::WriteSdmData(uint8_t qpll, uint32_t value)
{
    // Value 0x123456 for QPLL1 goes out as 0x3456 and then 0x8012: bit 15 names the QPLL, and
    // value bits above 23 are dropped.
    VelResStd result;
    regs_->Write(kSdmLow, static_cast<uint16_t>(value & 0xFFFF), 0xFFFF);
    regs_->Write(kSdmHigh, static_cast<uint16_t>(((qpll & 1u) << 15) | ((value >> 16) & 0xFF)), 0x80FF);
    for (int i = 0; i < kSdmPolls; ++i)
        if (regs_->Read(kSdmHigh) & kSdmTaken)
            return result;
    char detail[48];
    std::snprintf(detail, sizeof detail, "SDMxDATA=0x%08x - QPLL%u", static_cast<unsigned>(value),
                  static_cast<unsigned>(qpll));
    result.AddMsg(ProbeStatus::QpllSdmDataTimeout, detail, kCritical);
    return result;
}

// Sleeps before each read. The last lock bit read stays in result even on a timeout, and adding a
// message is left to the caller.
bool Qpll::WaitLock(VelResVStd<bool>& result)
{
    const uint32_t ms = 1;
    const EmbSwDelay* delay = SenderDelay();
    for (int i = 0; i < kLockPolls; ++i) {
        EmbSwSleepMs(delay, &ms, 0);
        result.setValue((regs_->Read(kQuadStatus) & 1) != 0);
        if (result.getValue())
            return true;
    }
    return false;
}

VelResVStd<bool> Qpll::Configure(const DrpConfig* config)
{
    VelResVStd<bool> result(false);
    // The mask confines the write to the reset bit, as the same register holds the PLL and clock
    // selections.
    regs_->Write(kQuadControl, kQpllReset, kQpllReset);
    if (config)
        WriteDrpBatch(*drp_, DrpWritesOf(*config));
    else
        WriteDividers();
    regs_->Write(kQuadControl, 0, kQpllReset);

    if (!WaitLock(result)) {
        result.AddMsg(ProbeStatus::QpllNotLocked, "", kCritical);
        return result;
    }
    if (config) {
        // Both QPLLs' fractions, whichever the search chose.
        result.AppendIfCritical(WriteSdmData(0, static_cast<uint32_t>(config->getSdm(0))));
        result.AppendIfCritical(WriteSdmData(1, static_cast<uint32_t>(config->getSdm(1))));
        // The returned flag is not needed, because result now holds the latest lock bit and the
        // test below reads it. A lock lost after the SDM writes therefore still fails the call.
        WaitLock(result);
    }
    // An SDM timeout fails the call even when the lock bit is set. configured_ is only raised
    // here; SetConfigured can lower it.
    if (result.getValue() && !result.HasCritical())
        configured_ = true;
    else
        result.AddMsg(ProbeStatus::QpllNotLocked, "", kCritical);
    return result;
}
