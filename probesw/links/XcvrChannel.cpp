/*
 * Drives one transceiver channel through a shared register window and a DRP port: bring-up,
 * synchronisation, clock checks, bit error tests and status texts. SetUnitIndex has to aim both
 * register paths first, and Configure then sets the rates and widths that the clock checks and
 * ConfigureIbert rely on. StartSyncMonitor restarts the channel and arms the monitor, after which
 * repeated SyncMonitorStep calls read the hardware state, log changes and tell the caller when a
 * restart is due. The cached sync fields link these steps, and losing the cable or releasing the
 * channel clears them.
 */
#include "probesw/links/XcvrChannel.h"

#include "kcom/IbertPayloads.h"
#include "probesw/core/ClockMonitor.h"
#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/EventQueue.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/links/DrpBatch.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/PrbsCtl.h"
#include "probesw/links/SenderDelay.h"

#include <cstdio>
#include <string>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;
constexpr uint32_t kUsrClkTolerancePpm = 100;
constexpr uint8_t kCableEvent = 1;

constexpr uint16_t kSelect = 0x1D;
constexpr uint16_t kQuadControl = 0x1E;
constexpr uint16_t kRxControl = 0x20;
constexpr uint16_t kSyncStart = 0x21;
constexpr uint16_t kEnable = 0x22;
constexpr uint16_t kRxTiming = 0x23;
constexpr uint16_t kTxControl = 0x24;
constexpr uint16_t kMonitor = 0x27;
constexpr uint16_t kStatus = 0x30;
constexpr uint16_t kBerHigh = 0x31;
constexpr uint16_t kBerLow = 0x32;
constexpr uint16_t kRxEvents = 0x35;
constexpr uint16_t kSyncState = 0x3A;
constexpr uint16_t kUuidPort = 0x3B;

constexpr uint16_t kRxReset = 0x0004;
constexpr uint16_t kTxReset = 0x8000;
constexpr uint16_t kDfeOff = 0x0800;
constexpr uint16_t kStatusRxInit = 0x0002;
constexpr uint16_t kStatusTxAligned = 0x0010;
constexpr uint16_t kStatusUuidValid = 0x0400;
constexpr uint16_t kStatusFullDuplex = 0x8000;

// The channel's DRP reset: bit 8 of channel DRP register 0x003C.
constexpr uint16_t kDrpResetAddress = 0x003C;
constexpr uint16_t kDrpResetBit = 0x0100;
constexpr uint16_t kDrpAfterListAddress = 0x0085;

// The index is the swing code and the search takes the first match, so the values must stay
// ascending. Codes 30 and 31 are handled after the table, which therefore has to keep exactly 30
// entries.
constexpr uint32_t kTxSwingBounds[] = {390, 430, 450, 470, 490, 530, 550, 570, 590,  630,
                                       650, 670, 690, 730, 740, 760, 780, 820, 840,  850,
                                       870, 900, 920, 930, 950, 970, 980, 990, 1000, 1020};

// The bit doubles as the write mask, so the register's other bits keep their values.
void SetBit(RegBlock& regs, uint16_t reg, uint16_t bit, bool on)
{
    regs.Write(reg, on ? bit : 0, bit);
}

// DataWidths yields only 32, 64 or 128, so the last code, 2, stands for 128.
uint16_t WidthCode(uint8_t userWidth)
{
    return userWidth == 32 ? 0 : userWidth == 64 ? 1 : 2;
}

} // namespace

// prbs_ gets a pointer to the channel's own copy of the register block, so a later SetUnitIndex
// moves the PRBS accesses too. This needs regs_ to be declared before prbs_ in the class.
XcvrChannel::XcvrChannel(const RegBlock& regs, const IpRegBlock& drp, uint8_t code, uint32_t clockRef)
    : regs_(regs), prbs_(std::make_unique<PrbsCtl>(&regs_)), drp_(drp), code_(code), clockRef_(clockRef)
{
}

// Defined here because the header only forward-declares PrbsCtl, and destroying the unique_ptr
// needs the complete type.
XcvrChannel::~XcvrChannel() = default;

// For example, 950 matches the bound at index 24 exactly and gives 24, while 951 gives 25. 1025 is
// past the table and gives 30, and anything above 1030 gives 31.
uint8_t XcvrChannel::TxSwingCode(int32_t millivolts)
{
    const uint32_t v = static_cast<uint32_t>(millivolts);
    for (uint8_t code = 0; code < sizeof kTxSwingBounds / sizeof kTxSwingBounds[0]; ++code)
        if (kTxSwingBounds[code] >= v)
            return code;
    return v <= 1030 ? 30 : 31;
}

// In units of 10 b/s the limits are 6.6 Gb/s and 16.375 Gb/s, both inclusive. Above the second,
// the user side is twice as wide as the internal side, which Configure signals with an extra bit
// per direction.
void XcvrChannel::DataWidths(uint32_t rate, uint8_t& internalWidth, uint8_t& userWidth)
{
    if (rate <= 660000000u) {
        internalWidth = 32;
        userWidth = 32;
    } else if (rate <= 1637500000u) {
        internalWidth = 64;
        userWidth = 64;
    } else {
        internalWidth = 64;
        userWidth = 128;
    }
}

std::string XcvrChannel::Tag() const
{
    return "<XCVR>:: Channel(" + std::to_string(code_) + ")";
}

void XcvrChannel::SetUnitIndex(uint8_t unit)
{
    unitIndex_ = unit;
    drp_.SetSelectors(unit, GetQuadIndex(), static_cast<uint8_t>(GetLane() + 1));
    regs_.SelectArea(RegBlock::kUnitArea, unit);
}

void XcvrChannel::Select()
{
    // Group position 2 and code 6 give 0x26. The mask leaves the register's upper byte alone.
    regs_.Write(kSelect, static_cast<uint16_t>(((groupPos_ & 0xF) << 4) | (code_ & 0xF)), 0x00FF);
}

void XcvrChannel::SetEnable(bool on)
{
    SetBit(regs_, kEnable, 0x0001, on);
}

void XcvrChannel::SetSyncActive(bool active)
{
    syncActive_ = active;
    // 255 stands for no status seen yet, so a status seen before the change does not keep the next
    // step from evaluating it.
    lastSyncStatus_ = 255;
}

// Leaves syncLogCount_ alone, so the thinning of log messages carries on across resets.
void XcvrChannel::ResetSyncState()
{
    lastSyncStatus_ = 255;
    syncActive_ = false;
    alignedStable_ = false;
    fullDuplex_ = false;
    mappingIndex_ = 255;
}

void XcvrChannel::SetInUse(bool inUse, EventQueue* linkEvents)
{
    inUse_ = inUse;
    // The queue is borrowed, so it must outlive the loan. Clearing the pointer stops further cable
    // events to the former link.
    eventQueue_ = inUse ? linkEvents : nullptr;
}

void XcvrChannel::Release()
{
    ResetSyncState();
    configured_ = false;
    inUse_ = false;
    eventQueue_ = nullptr;
    groupPos_ = 255;
}

void XcvrChannel::SetCablePlugged(bool plugged)
{
    // Only a change from plugged to unplugged drops the sync state. cablePlugged_ is updated last
    // because this test needs the previous value.
    if (cablePlugged_ && !plugged) {
        syncActive_ = false;
        lastSyncStatus_ = 255;
        alignedStable_ = false;
    }
    if (eventQueue_)
        eventQueue_->Push(Event{kCableEvent, 0, 0, 0});
    cablePlugged_ = plugged;
}

void XcvrChannel::PulseDrpReset()
{
    // Bit 8 is written as 0 and then as 1, so it is left set. The DRP port has its own selectors,
    // so this does not depend on Select.
    WriteDrpBatch(drp_,
                  {{kDrpResetAddress, 0, kDrpResetBit}, {kDrpResetAddress, kDrpResetBit, kDrpResetBit}});
}

void XcvrChannel::Configure(const LinkConfig& config)
{
    PulseDrpReset();
    Select();
    SetBit(regs_, kRxControl, kRxReset, true);
    SetBit(regs_, kTxControl, kTxReset, true);

    rxRate_ = config.rxRate;
    DataWidths(rxRate_, rxIntWidth_, rxUserWidth_);
    // A rate of 25.78125 Gb/s gives widths 64 and 128, hence 0x0008 | (2 << 9) = 0x0408 before the
    // equalisation bit. The write mask leaves out the reset bit 0x0004, so the receiver stays in
    // reset.
    const uint16_t rx =
        static_cast<uint16_t>((rxIntWidth_ != rxUserWidth_ ? 0x0008 : 0) | (WidthCode(rxUserWidth_) << 9) |
                              (config.equalisation ? kDfeOff : 0));
    regs_.Write(kRxControl, rx, 0x0E08);
    // Rates below 1 Mb/s cannot be produced by the QPLL; the divisor is kept
    // above 0 so that such a configuration cannot stop the probe thread.
    uint32_t divisor = rxRate_ / 100000;
    if (divisor == 0)
        divisor = 1;
    // Adding 31 before the shift rounds the division by 32 up. At 10.3125 Gb/s the divisor is
    // 10312, the quotient 89701 and the value written 2804.
    regs_.Write(kRxTiming, static_cast<uint16_t>((925000000u / divisor + 31) >> 5), 0xFFFF);
    SetBit(regs_, kQuadControl, 0x4000, true);

    txRate_ = config.txRate;
    DataWidths(txRate_, txIntWidth_, txUserWidth_);
    SetBit(regs_, kTxControl, 0x2000, txIntWidth_ != txUserWidth_);
    SetBit(regs_, kQuadControl, 0x8000, true);

    // PRBS generator and checker off, polarities normal.
    regs_.Write(kRxControl, 0, 0x0001);
    regs_.Write(kRxControl, 0, 0x0002);
    regs_.Write(kTxControl, 0, 0x4000);
    regs_.Write(kTxControl, 0, 0x000F);
    regs_.Write(kRxControl, 0, 0x00F0);
    // 950 mV is code 24, so bits 5 to 9 receive 0x0300.
    regs_.Write(kTxControl, static_cast<uint16_t>(TxSwingCode(950) << 5), 0x03E0);

    if (config.channelDrpConfig) {
        WriteDrpBatch(drp_, DrpWritesOf(*config.channelDrpConfig));
        drp_.Read(&kDrpAfterListAddress);
    }
    configured_ = true;
    // Both resets are released only now, once rates, widths, swing and the DRP list have been
    // written.
    SetBit(regs_, kRxControl, kRxReset, false);
    SetBit(regs_, kTxControl, kTxReset, false);
}

void XcvrChannel::StartSync(uint16_t timeout, bool flag)
{
    // The timeout has 10 bits and larger values wrap, so 1024 becomes 0. Timeout 1000 with the
    // flag set writes 0x0FE8.
    regs_.Write(kSyncStart, static_cast<uint16_t>(0x0800 | (flag ? 0x0400 : 0) | (timeout & 0x3FF)), 0x0FFF);
}

VelResStd XcvrChannel::StartSyncMonitor(bool loopback, bool resetCount)
{
    VelResStd result;
    // While a monitor is active this does nothing. A caller restarting after SyncMonitorStep
    // returned true must clear the active state first, as that step leaves it set.
    if (syncActive_)
        return result;
    Select();
    SetBit(regs_, kEnable, 0x0001, false);
    SetBit(regs_, kTxControl, kTxReset, true);
    SetBit(regs_, kRxControl, kRxReset, true);
    SetBit(regs_, kTxControl, kTxReset, false);
    SetBit(regs_, kRxControl, kRxReset, false);
    // Bit 2 requests the loopback, and SyncMonitorStep reads it back to decide whether to report a
    // loopback result.
    regs_.Write(kMonitor, loopback ? 5 : 1, 0x0005);
    syncActive_ = true;
    lastSyncStatus_ = 255;

    // Repeated restarts log the third start once and then every eighteenth.
    if (resetCount) {
        syncLogCount_ = 0;
    } else {
        // After a reset start, counts 0, 1 and 2 log the start and count 3 logs only the
        // suspension notice. Counts 4 to 19 are silent, and the twentieth restart falls back to 2
        // and is logged again. SyncMonitorStep mutes alignment timeouts by the same count.
        ++syncLogCount_;
        if (syncLogCount_ == 20)
            syncLogCount_ = 2;
        if (syncLogCount_ == 3)
            result.AddMsg(ProbeStatus::FreeTextInfo,
                          Tag() + ": Synchronization logging suspended. Synchronization ongoing ...",
                          kCritical);
    }
    if (syncLogCount_ < 3)
        result.AddMsg(ProbeStatus::FreeTextInfo, Tag() + ": Starting channel synchronization.", kCritical);
    return result;
}

VelResVStd<bool> XcvrChannel::SyncMonitorStep()
{
    VelResVStd<bool> result(false);
    if (!syncActive_)
        return result;
    Select();
    const uint16_t s = regs_.Read(kStatus);
    const uint16_t w = regs_.Read(kSyncState);
    // Both registers are compared as one value, so each state is handled once per change and not
    // on every poll.
    const uint32_t combined = (uint32_t(s) << 16) | w;
    if (combined == lastSyncStatus_)
        return result;
    lastSyncStatus_ = combined;

    const unsigned k = w & 0xF;
    // The failure states count only when bits 4 and 5 are both set; with either one clear, the
    // state is still in progress.
    const bool raised = (w & 0x0030) == 0x0030;
    const std::string detail = "Channel(" + std::to_string(code_) + ")";
    auto stopMonitor = [this]() {
        syncActive_ = false;
        lastSyncStatus_ = 255;
    };

    // These states end the monitoring successfully. The reports come first, then the monitor is
    // disarmed.
    if (k == 0 || k >= 8) {
        result.AddText(Tag() + ": Aligned. Synchronisation completed.", kCritical);
        result.Append(ReportPhysicalStatus());
        result.Append(ReportIpUuid());
        stopMonitor();
    } else if (k <= 3) {
        if (raised) {
            result.AddMsg(ProbeStatus::XcvrChannelInitFailed, detail, kCritical);
            result.Append(ReportPhysicalStatus());
            result.setValue(true);
        }
    } else if (k == 4) {
        // A timeout disarms the monitor and returns false, unlike the failures in states 1 to 3
        // and 5, which leave it armed and ask for a restart.
        if (raised) {
            if (syncLogCount_ < 3) {
                result.AddMsg(ProbeStatus::XcvrAlignTimeout, detail, kCritical);
                if (regs_.Read(kMonitor) & 0x0004)
                    result.AddText(Tag() + ": near end PMA loopback " + ((w & 0x0040) ? "PASSED" : "FAILED"),
                                   kCritical);
                result.Append(ReportPhysicalStatus());
            }
            alignedStable_ = false;
            stopMonitor();
        }
    } else if (k == 5) {
        if (raised) {
            result.AddMsg(ProbeStatus::XcvrNoIpUuid, detail, kCritical);
            result.Append(ReportPhysicalStatus());
            result.setValue(true);
        }
    } else if (k == 6) {
        // Remembered here because state 7 decides by it whether staying in sync mode is reported.
        fullDuplex_ = (s & kStatusFullDuplex) != 0;
        if (s & kStatusTxAligned) {
            if (!alignedStable_)
                result.AddText(Tag() + ": Aligned and stable. Waiting for synchronisation completion.",
                               kCritical);
            alignedStable_ = true;
            mappingIndex_ = static_cast<uint8_t>((s >> 6) & 0xF);
        }
        result.Append(CheckRxUsrClk());
    } else if (k == 7) {
        if (raised && fullDuplex_) {
            result.AddMsg(ProbeStatus::XcvrIpStaysInSyncMode, detail, kCritical);
            alignedStable_ = false;
            stopMonitor();
        }
    }
    return result;
}

// Leaves syncActive_ set, so SyncMonitorStep keeps polling until a final state or until the flag
// is cleared.
void XcvrChannel::StopSync()
{
    Select();
    SetBit(regs_, kMonitor, 0x0002, true);
}

bool XcvrChannel::ReadBerErrors(uint32_t& count)
{
    const uint16_t high = regs_.Read(kBerHigh);
    const uint16_t low = regs_.Read(kBerLow);
    // The count has 29 bits, 13 of them from the high register. High 0x8002 and low 0x0010 give
    // 0x20010 with the done bit set. The count is filled in even when the done bit is clear.
    count = (uint32_t(high & 0x1FFF) << 16) + low;
    return (high & 0x8000) != 0;
}

VelResStd XcvrChannel::CheckUsrClk(bool tx)
{
    Select();
    ClockMonitor monitor(regs_, clockRef_);
    // Rates are in 10 b/s, so dividing by the width and by 100 gives kHz: 1031250000 / 64 / 100 =
    // 161132. The widths start at 128 and are never 0.
    const uint32_t expected = tx ? txRate_ / txUserWidth_ / 100 : rxRate_ / rxUserWidth_ / 100;
    const VelResVStd<int> check =
        monitor.CheckFrequency(tx ? TxUsrClkIndex() : RxUsrClkIndex(), expected, kUsrClkTolerancePpm);
    VelResStd result;
    if (check.HasCritical()) {
        result.AddMsg(ProbeStatus::TxChUsrClkOutOfTolerance,
                      (tx ? "TxChannel_" : "RxChannel_") + std::to_string(code_), kCritical);
        if (tx)
            configured_ = false;
    }
    result.Append(check);
    return result;
}

VelResStd XcvrChannel::CheckTxUsrClk()
{
    return CheckUsrClk(true);
}

VelResStd XcvrChannel::CheckRxUsrClk()
{
    return CheckUsrClk(false);
}

VelResStd XcvrChannel::ReportPhysicalStatus()
{
    VelResStd result;
    // Reads the status afresh, so the text may be newer than the status SyncMonitorStep acted on.
    const uint16_t s = regs_.Read(kStatus);
    std::string text = Tag() + ": Transceiver channel physical status\n";
    text += (s & 0x0001) ? "\tTX channel initialized.\n" : "\tTX channel initialization failure.\n";
    text += (s & 0x0002) ? "\tRX channel initialized.\n" : "\tRX channel initialization failure.\n";
    if (s & 0x0020)
        text += "\tRX polarity inverted.\n";
    if (s & 0x0004)
        text += "\tRX channel aligned (upstream).\n";
    // Mapping index and duplex are printed only with the stable bit. For example, 0x80C8 yields
    // stable, index 3 and fullduplex.
    if (s & 0x0008) {
        text += "\tRX channel stable (upstream).\n";
        text += "\tRX channel mapping index = " + std::to_string((s >> 6) & 0xF) + "\n";
        if (s & kStatusFullDuplex)
            text += "\tRX channel fullduplex.\n";
    }
    if (s & kStatusTxAligned)
        text += "\tTX channel aligned (downstream).\n";
    result.AddText(text, kCritical);
    return result;
}

VelResStd XcvrChannel::ReadIpUuid(uint16_t words[8])
{
    VelResStd result;
    Select();
    // On this path the caller's array is left untouched, so the result must be checked before the
    // words are used.
    if (!(regs_.Read(kStatus) & kStatusUuidValid)) {
        result.AddMsg(ProbeStatus::XcvrUuidRequestedWhileInvalid, "Channel(" + std::to_string(code_) + ")",
                      kCritical);
        return result;
    }
    // This bit is set before the eight reads of the same port register, whose order gives the word
    // order.
    SetBit(regs_, kMonitor, 0x0008, true);
    for (int i = 0; i < 8; ++i)
        words[i] = regs_.Read(kUuidPort);
    return result;
}

VelResStd XcvrChannel::ReportIpUuid()
{
    uint16_t words[8] = {};
    VelResStd result = ReadIpUuid(words);
    if (result.HasCritical())
        return result;
    std::string text = Tag() + ": Received UUID from IP = 0x";
    for (int i = 0; i < 8; ++i) {
        char word[8];
        std::snprintf(word, sizeof word, "%s%04x", i ? "_" : "", static_cast<unsigned>(words[i]));
        text += word;
    }
    result.AddText(text, kCritical);
    return result;
}

VelResStd XcvrChannel::ResetRx()
{
    VelResStd result;
    PulseDrpReset();
    SetBit(regs_, kRxControl, kRxReset, true);
    SetBit(regs_, kRxControl, kRxReset, false);
    const uint32_t ms = 1;
    const EmbSwDelay* delay = SenderDelay();
    // Returns at the first read that shows the receiver initialised; otherwise it blocks the
    // calling thread for about 100 ms and then reports the failure.
    for (int i = 0; i < kRxInitPolls; ++i) {
        if (regs_.Read(kStatus) & kStatusRxInit)
            return result;
        EmbSwSleepMs(delay, &ms, 0);
    }
    result.AddMsg(ProbeStatus::XcvrChannelInitFailed,
                  "Channel(" + std::to_string(code_) + "): RX not initialised after reset", kCritical);
    return result;
}

uint16_t XcvrChannel::ReadRxEvents()
{
    return regs_.Read(kRxEvents);
}

void XcvrChannel::AckRxEvents()
{
    SetBit(regs_, kEnable, 0x0002, true);
}

VelResStd XcvrChannel::ConfigureIbert(const IbertConfig& settings)
{
    VelResStd result;
    Select();
    // Uses the width set by the last Configure, or the default of 128 if there was none.
    prbs_->SetWidthShift(rxUserWidth_);
    prbs_->Configure(settings);
    ResetSyncState();
    bool rxResetDue = false;
    // The register bit means off, hence the negation. Changing it makes a receiver reset necessary
    // even if the settings ask for none.
    const bool dfeOn = !(regs_.Read(kRxControl) & kDfeOff);
    if (settings.getDfeEnable() != dfeOn) {
        SetBit(regs_, kRxControl, kDfeOff, !settings.getDfeEnable());
        rxResetDue = true;
    }
    regs_.Write(kTxControl, static_cast<uint16_t>(TxSwingCode(settings.getTxDiffCtrl()) << 5), 0x03E0);
    if (settings.getRxReset() || rxResetDue)
        result.Append(ResetRx());
    if (settings.getTxReset()) {
        SetBit(regs_, kTxControl, kTxReset, true);
        SetBit(regs_, kTxControl, kTxReset, false);
    }
    return result;
}

std::unique_ptr<IbertChannelStats> XcvrChannel::GetIbertStats()
{
    Select();
    // Refreshes the PRBS results before the lock state and counters are copied out.
    prbs_->Update();
    auto stats = std::make_unique<IbertChannelStats>();
    stats->setChId(code_);
    stats->setLocked(prbs_->IsLocked());
    stats->setBits(static_cast<int64_t>(prbs_->Bits()));
    stats->setErrors(static_cast<int64_t>(prbs_->Errors()));
    stats->setBitErrorRate(0);
    return stats;
}

void XcvrChannel::StopIbert()
{
    Select();
    prbs_->Stop();
    ResetSyncState();
}
