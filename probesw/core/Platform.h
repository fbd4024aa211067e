#pragma once

#include "probesw/core/ClockMonitor.h"
#include "probesw/core/FeatureParams.h"
#include "probesw/core/FlashDevice.h"
#include "probesw/core/IdRom.h"
#include "probesw/core/InterpreterTable.h"
#include "probesw/core/MemEventHandler.h"
#include "probesw/core/PlatformEventHandler.h"
#include "probesw/core/UnitEventHandler.h"
#include "probesw/core/UnitList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IpRegBlock;
class MboxDrv;
class RegBlock;
class StatusMsgSender;

// The probe software's model of the probe, built from the identification ROM:
// flash devices, command interpreters, system clocks, units with their quads,
// cages and channel groups, and the event handlers. Afterwards the directory
// through which the rest of the probe software reaches all of them. Used on
// the probe-software thread only.
//
// Platform registers: 4 interpreter ready/fault signals, 5 bit 0 set for ROM
// variant 2, 7 one "in reset" bit per unit, 0xED/0xEF the summary masks of the
// memory and probe-unit flags, 0xFB the feature FIFO.
class Platform
{
public:
    using Clock = std::function<uint64_t()>; // monotonic milliseconds

    Platform(RegBlock& regs, IpRegBlock& drp);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // which 0: the host mailbox driver, 1: the IP mailbox driver; others are
    // ignored.
    void SetMailbox(MboxDrv* driver, uint8_t which);
    void SetAllowNoUnit(bool allow) { allowNoUnit_ = allow; }
    // The clock the deferred DDR4 checks run on (a steady clock by default).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Builds the model. Returns the number of messages collected (0 =
    // success); only the codes that matter to the server are sent. Once.
    uint8_t Init();
    // The checks that need a working platform, once, after Init returned 0:
    // the DDR4 calibration of every unit, the register self-test of every unit
    // area and the IP-mailbox self-test; the interpreters then learn the
    // outcome. A DDR4 check that has to wait for calibration does not block:
    // it goes on in StepPostInit, and the interpreters are told once the last
    // check has finished. Returns the number of checks failed so far.
    int PostInit();
    // Drives the post-initialisation checks still running; the main loop calls
    // it every cycle. True while some check has not finished.
    bool StepPostInit();
    bool PostInitPending() const { return !ddr4Pending_.empty(); }
    // Failed post-initialisation checks, final once nothing is pending.
    int PostInitFailures() const { return postInitFailures_; }

    UnitList& Units() { return units_; }
    RegBlock& getRegs() { return regs_; }
    IpRegBlock& getDrp() { return drp_; }
    PlatformEventHandler& getPlatformEvents() { return *platformEvents_; }
    // Null when there is no flash device.
    FeatureParams* getFeatures() { return features_.get(); }
    uint32_t getHwUnitUuid() const { return hwUnitUuid_; }
    void setHwUnitUuid(uint32_t uuid) { hwUnitUuid_ = uuid; }
    // Null when no flash device passed its identity check.
    FlashDevice* getFlashDevice0() { return flashDevices_.empty() ? nullptr : flashDevices_.front().get(); }
    std::size_t FlashDeviceCount() const { return flashDevices_.size(); }
    // Null when Init has not run.
    const IdRom* getIdRom() const { return idRom_.get(); }
    const InterpreterTable* getInterpreters() const { return interpreters_.get(); }
    ClockMonitor* getClockMonitor() { return clockMonitor_.get(); }

private:
    void BuildCages(Unit& unit, const UnitCfg& cfg, VelResVStd<int>& r, VelResStd& c);
    void SendAtOnce(uint32_t code);
    void ArmEvents();
    void FinishPostInit();

    RegBlock& regs_;
    IpRegBlock& drp_;
    StatusMsgSender* sender_;
    MboxDrv* hostMbox_ = nullptr;
    MboxDrv* ipMbox_ = nullptr;
    uint32_t hwUnitUuid_ = 0;
    bool allowNoUnit_ = false;
    uint32_t sentAtOnce_ = 0; // the last code Init sent as soon as it arose
    Clock clock_;

    // Declared in the reverse order of their destruction.
    std::unique_ptr<FeatureParams> features_;
    std::unique_ptr<MemEventHandler> memEvents_;
    std::unique_ptr<UnitEventHandler> unitEvents_;
    std::unique_ptr<PlatformEventHandler> platformEvents_;
    std::unique_ptr<InterpreterTable> interpreters_;
    std::unique_ptr<ClockMonitor> clockMonitor_;
    UnitList units_;
    std::vector<std::unique_ptr<FlashDevice>> flashDevices_;
    std::unique_ptr<IdRom> idRom_;

    std::vector<uint8_t> ddr4Pending_; // units whose DDR4 check has not finished
    bool checksStarted_ = false;       // PostInit's own checks have run
    int postInitFailures_ = 0;
};
