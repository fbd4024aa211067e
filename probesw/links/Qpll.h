#pragma once

#include "probesw/core/VelResVStd.h"
#include "probesw/links/DrpAttr.h"
#include "probesw/links/QpllLimits.h"
#include "probesw/links/QpllParam.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DrpConfig;
class IpRegBlock;
class RegBlock;

// The quad PLL block of one quad: the parameter search for a pair of line
// rates, the COMMON DRP attribute table and the programming of a new
// setting. Its quad registers (0x1E, 0x1F, 0x28, 0x29) act on the quad of
// the channel last selected through register 0x1D, in the area the caller
// selected in the unit's register window.
//
// Units: line rates in 10 b/s, VCO and clock-out frequencies in 10 Hz,
// reference clocks in 0.1 Hz.
class Qpll
{
public:
    Qpll(RegBlock* regs, IpRegBlock* drp, const QpllLimits& limits);

    // One reference clock: the setting that produces rxRate (which fixes the
    // VCO) and txRate through an output divider of the same QPLL. The value
    // is a new, valid parameter on success and null otherwise, with a
    // critical message.
    VelResVStd<std::unique_ptr<QpllParam>> Search(uint32_t rxRate, uint32_t txRate, uint32_t refClk) const;

    void SetParam(std::unique_ptr<QpllParam> param);
    const QpllParam* GetParam() const { return param_.get(); }

    // The rates the present setting produces, one per output divider; empty
    // while the QPLL is not configured.
    void GetLineRates(std::vector<uint32_t>& rates) const;

    // Holds the QPLL in reset, writes the register list (or, without one, the
    // dividers of the present parameter), releases the reset, writes the
    // list's SDM values and waits for lock. Value: the last lock bit read.
    VelResVStd<bool> Configure(const DrpConfig* config);

    // Appends CLKOUT_RATE, FBDIV and REFCLK_DIV of the present parameter's
    // QPLL with their values; nothing without a parameter.
    void BuildDividerWrites(std::vector<DrpAttr>& writes) const;
    int WriteDividers();
    VelResStd WriteSdmData(uint8_t qpll, uint32_t value);

    bool IsConfigured() const { return configured_; }
    void SetConfigured(bool configured) { configured_ = configured; }

    uint8_t PpmTolerance() const { return ppmTolerance_; }
    uint32_t SdmScale() const { return sdmScale_; }
    const std::map<std::string, DrpAttr>& Attributes() const { return attributes_; }
    // The names of the attribute table in the order of the transceiver's attribute list.
    static std::vector<std::string> AttributeOrder();

    // Reads of 0x1F while waiting for lock, once after the reset release and
    // once after the SDM values; reads of 0x29 for the SDM hand-over.
    static constexpr int kLockPolls = 10;
    static constexpr int kSdmPolls = 10;

private:
    bool WaitLock(VelResVStd<bool>& result);

    RegBlock* regs_;
    IpRegBlock* drp_;
    std::vector<uint32_t> vcoMin_;
    std::vector<uint32_t> vcoMax_;
    uint8_t nMin_;
    uint8_t nMax_;
    uint8_t mMin_;
    uint8_t mMax_;
    std::vector<uint8_t> rateFactors_;
    std::vector<uint8_t> outDividers_;
    uint8_t sdmWidth_;
    uint8_t ppmTolerance_;
    uint32_t sdmScale_;
    std::unique_ptr<QpllParam> param_;
    bool configured_ = false;
    std::map<std::string, DrpAttr> attributes_;
};
