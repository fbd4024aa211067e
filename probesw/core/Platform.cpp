/*
 * Builds the probe's model at start-up, then checks the hardware and tells the command
 * interpreters the outcome. Init reads the identification ROM first, because the flash devices,
 * interpreters, clocks and units are all created from its records, and arms the event handlers
 * once the units exist. PostInit runs the self-tests and takes a first look at the DDR4 checks,
 * which StepPostInit carries on until FinishPostInit can signal the result. The register block has
 * one selected area shared by all of this, so steps select their area just before they use it.
 */
#include "probesw/core/Platform.h"

#include "probesw/core/IpMboxDrv.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/MboxDrv.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/QSFPCage.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/SFPCage.h"
#include "probesw/core/SFPDDCage.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/VelResMsg.h"

#include <chrono>

namespace {

// A steady clock does not jump when the wall time is set, so waiting times measured with it stay
// right.
uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// An unknown type gives null, which BuildCages reports before it goes on to the next cage.
std::unique_ptr<Cage> MakeCage(uint8_t type, RegBlock& regs)
{
    switch (type) {
    case 0:
        return std::make_unique<Cage>(regs);
    case 1:
        return std::make_unique<SFPCage>(regs);
    case 2:
        return std::make_unique<SFPDDCage>(regs);
    case 3:
        return std::make_unique<QSFPCage>(regs);
    default:
        return nullptr;
    }
}

} // namespace

// The event handlers exist from here on, but they get their unit count and their links to each
// other only in ArmEvents.
Platform::Platform(RegBlock& regs, IpRegBlock& drp)
    : regs_(regs), drp_(drp), sender_(StatusMsgSender::Instance()), clock_(SteadyMs),
      memEvents_(std::make_unique<MemEventHandler>(regs)),
      unitEvents_(std::make_unique<UnitEventHandler>(regs)),
      platformEvents_(std::make_unique<PlatformEventHandler>(regs))
{
}

Platform::~Platform() = default;

// The driver stays owned by the caller and must outlive its use here. PostInit needs the IP
// mailbox driver, so it has to be set before then.
void Platform::SetMailbox(MboxDrv* driver, uint8_t which)
{
    if (which == 0)
        hostMbox_ = driver;
    else if (which == 1)
        ipMbox_ = driver;
}

uint8_t Platform::Init()
{
    // R gathers every failure of the set-up, its value is the code to report;
    // C is the scratch result of the clock and cage checks.
    VelResVStd<int> r(0);
    VelResStd c;
    uint32_t report = 0;
    sentAtOnce_ = 0;

    idRom_ = std::make_unique<IdRom>(regs_);
    r.Take(idRom_->Read(allowNoUnit_));
    // Without a readable ROM nothing further is built: interpreters_, clockMonitor_ and features_
    // stay null and there are no units.
    if (r.HasCritical()) {
        report = static_cast<uint32_t>(r.getValue());
    } else {
        // A device that fails its identity check is dropped, and every later
        // one with it; its failure is sent at once with its detail.
        for (std::size_t i = 0; i < idRom_->FlashCount(); ++i) {
            auto device = std::make_unique<FlashDevice>(regs_, idRom_->GetFlashCfg(i));
            const VelResStd identity = device->Identify();
            r.Append(identity);
            if (identity.HasCritical() && sender_) {
                VelResMsg msg(0, 0);
                msg.AppendMsgs(identity);
                sender_->SendMsgs(msg);
            }
            if (!r.HasCritical())
                flashDevices_.push_back(std::move(device));
        }

        interpreters_ = std::make_unique<InterpreterTable>(regs_, idRom_->getInterpreters());

        const uint32_t refKHz = idRom_->getSysClk2() / 10000;
        clockMonitor_ = std::make_unique<ClockMonitor>(regs_, refKHz);
        clockMonitor_->SelectArea(RegBlock::kPlatformArea, 0);
        const uint32_t sysClk[3] = {idRom_->getSysClk0(), idRom_->getSysClk1(), idRom_->getSysClk2()};
        for (uint8_t i = 0; i < 3; ++i)
            c.Append(clockMonitor_->CheckFrequency(i, sysClk[i] / 10000, ClockMonitor::kStartupTolerancePpm));
        // Kept in its own variable because c is cleared below, while every unit still has to learn
        // of the failure.
        const bool systemClocksFailed = c.HasCritical();
        if (systemClocksFailed) {
            r.Append(c);
            r.setValue(static_cast<int>(ProbeStatus::PlatformSysClockMismatch));
            c.ClearMsgs();
        }

        for (std::size_t j = 0; j < idRom_->UnitCount(); ++j) {
            const UnitCfg& cfg = idRom_->GetUnitCfg(j);
            regs_.SelectArea(RegBlock::kPlatformArea, 0);
            // Clears the "in reset" bit of this unit alone: j = 3 gives the mask 0x0008. From j =
            // 16 on the mask is 0, as the register has no bit for such a unit.
            regs_.Write(7, 0, static_cast<uint16_t>(j < 16 ? 1u << j : 0));
            regs_.SelectArea(RegBlock::kUnitArea, cfg.unitIndex);
            units_.Add(std::make_unique<Unit>(regs_, drp_, cfg, refKHz));
            Unit& unit = units_.At(static_cast<uint8_t>(j));
            unit.Initialise();
            clockMonitor_->SelectArea(RegBlock::kUnitArea, cfg.unitIndex);

            // With a failed system clock the reference clocks are not measured at all; the unit is
            // still built, but marked as not functional.
            if (systemClocksFailed) {
                unit.setFunctional(false);
                unit.setStatusText("System clock failure.");
            } else {
                for (std::size_t q = 0; q < cfg.quads.size(); ++q)
                    for (const RefClkCfg& ref : cfg.quads[q].refClks)
                        c.Append(clockMonitor_->CheckFrequency(static_cast<uint8_t>(q * 10 + ref.selector),
                                                               ref.frequency / 10000,
                                                               ClockMonitor::kStartupTolerancePpm));
                // The messages move to r and c is emptied, so one unit's failure does not count
                // against its cages or the next unit. The value of r is left alone, so this
                // failure raises the returned count without setting a code to send.
                if (c.HasCritical()) {
                    r.Append(c);
                    c.ClearMsgs();
                    unit.setFunctional(false);
                    unit.setStatusText("Frequency error detected for transceiver reference clock.");
                }
            }
            BuildCages(unit, cfg, r, c);
            for (const GroupCfg& group : cfg.groups)
                unit.AddGroup(group);
        }

        // Must follow the unit loop, since it walks units_ and passes the unit count to the
        // handlers.
        ArmEvents();

        if (!flashDevices_.empty()) {
            features_ = std::make_unique<FeatureParams>(regs_, *flashDevices_.front());
            // A failed read is sent but not added to r, so it does not change what Init returns.
            const VelResStd read = features_->Read();
            if (read.HasCritical() && sender_) {
                VelResMsg msg(0, 0);
                msg.AppendMsgs(read);
                sender_->SendMsgs(msg);
            }
        }
        if (r.HasCritical())
            report = static_cast<uint32_t>(r.getValue());
    }
    // A code the cage set-up already sent at once is not sent a second time.
    if (report != 0 && report != sentAtOnce_ && sender_)
        sender_->SendMsg(report, "");
    return static_cast<uint8_t>(r.MsgCount());
}

// Expects c without critical messages, because a critical one in c is what drops a cage. The value
// of r takes the latest failure code.
void Platform::BuildCages(Unit& unit, const UnitCfg& cfg, VelResVStd<int>& r, VelResStd& c)
{
    for (const CageCfg& record : cfg.cages) {
        std::unique_ptr<Cage> cage = MakeCage(record.type, regs_);
        if (!cage) {
            r.AddMsg(ProbeStatus::PlatformCageTypeUndefined, "", StatusSeverity::Critical);
            r.setValue(static_cast<int>(ProbeStatus::PlatformCageTypeUndefined));
            SendAtOnce(ProbeStatus::PlatformCageTypeUndefined);
            continue;
        }
        cage->setType(record.type);
        cage->setNumber(record.number);
        for (const CageChannelCfg& ch : record.channels) {
            uint32_t code = 0;
            // The search goes on after a missing channel, so that each bad record of the cage is
            // reported before the cage is dropped.
            if (XcvrChannel* channel = unit.GetChannel(ch.channelCode, code)) {
                cage->AddChannel(ch.lane, *channel);
                continue;
            }
            c.AddMsg(ProbeStatus::PlatformCageChannelIndexUndefined, "", StatusSeverity::Critical);
            r.setValue(static_cast<int>(ProbeStatus::PlatformCageChannelIndexUndefined));
            SendAtOnce(ProbeStatus::PlatformCageChannelIndexUndefined);
        }
        if (c.HasCritical()) {
            r.Append(c);
            c.ClearMsgs();
            continue; // the cage is dropped
        }
        // Setup works on the selected area, so the unit's area is chosen right before it.
        regs_.SelectArea(RegBlock::kUnitArea, cfg.unitIndex);
        cage->Setup();
        unit.AddCage(std::move(cage));
    }
}

void Platform::SendAtOnce(uint32_t code)
{
    if (sender_)
        sender_->SendMsg(code, "");
    // Stored even without a sender. BuildCages sets the value of r to the same code, which lets
    // Init recognise it at the end.
    sentAtOnce_ = code;
}

// First masks a summary, resets the flags behind it and only then opens both summaries, so flags
// left from before the reset do not show up as new events.
void Platform::ArmEvents()
{
    // Each unit area's flags are reset while the platform summary masks them.
    auto arm = [this](uint16_t summaryMask, uint8_t kind, UnitAreaEventHandler& handler) {
        regs_.SelectArea(RegBlock::kPlatformArea, 0);
        regs_.Write(summaryMask, 0xFFFF, 0xFFFF);
        for (uint8_t n = 0; n < units_.Count(); ++n) {
            regs_.SelectArea(kind, n);
            handler.ResetFlags();
        }
        handler.SetUnitCount(units_.Count());
    };
    arm(0xED, RegBlock::kMemoryArea, *memEvents_);
    arm(0xEF, RegBlock::kUnitArea, *unitEvents_);
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    platformEvents_->ResetFlags();
    // A zero mask lets the reports of all units through again, now that every flag behind the
    // summaries has been reset.
    regs_.Write(0xED, 0, 0xFFFF);
    regs_.Write(0xEF, 0, 0xFFFF);

    platformEvents_->SetUnitHandler(unitEvents_.get());
    platformEvents_->SetMemHandler(memEvents_.get());
    platformEvents_->SetUnits(&units_);
}

int Platform::PostInit()
{
    postInitFailures_ = 0;
    checksStarted_ = false;
    // Every unit starts as pending, so a unit whose check finishes at once is removed by the first
    // step like any other.
    ddr4Pending_.clear();
    for (uint8_t n = 0; n < units_.Count(); ++n)
        ddr4Pending_.push_back(n);
    // The first look at each DDR4 controller happens now; only a controller
    // still calibrating leaves its check pending.
    StepPostInit();

    // Even values of i test the probe-unit area and odd ones the memory area: with two units, i =
    // 3 is the memory area of unit 1.
    for (unsigned i = 0; i < 2u * units_.Count(); ++i) {
        const uint8_t n = static_cast<uint8_t>(i / 2);
        regs_.SelectArea(i % 2 == 0 ? RegBlock::kUnitArea : RegBlock::kMemoryArea, n);
        const uint32_t code = regs_.SelfTest();
        if (code != 0) {
            if (sender_)
                sender_->SendMsg(code, "");
            ++postInitFailures_;
        }
    }

    // The cast gives null both for a driver that was not set and for one of another type; either
    // counts as a failed mailbox self-test.
    auto* ip = dynamic_cast<IpMboxDrv*>(ipMbox_);
    const uint32_t ipCode = ip ? ip->SelfTest() : ProbeStatus::PlatformMboxSelfTestFailed;
    if (ipCode != 0) {
        if (sender_)
            sender_->SendMsg(ipCode, "");
        ++postInitFailures_;
    }
    // Until this is set, StepPostInit does not signal an outcome even if it empties the list,
    // because the self-tests above may still add failures. If the list is already empty, the
    // signal is given here instead, so it is given once.
    checksStarted_ = true;
    if (ddr4Pending_.empty())
        FinishPostInit();
    return postInitFailures_;
}

bool Platform::StepPostInit()
{
    if (ddr4Pending_.empty())
        return false;
    // The checks may move the shared register base, so it is saved here and put back at the end
    // for the code that runs between two steps.
    const uint32_t base = regs_.getBase();
    const uint64_t now = clock_();
    for (auto it = ddr4Pending_.begin(); it != ddr4Pending_.end();) {
        VelResStd result;
        // False means that the controller is still calibrating; the unit stays in the list and is
        // asked again in the next step.
        if (!units_.At(*it).CheckDdr4(now, result)) {
            ++it;
            continue;
        }
        if (result.HasCritical()) {
            if (sender_) {
                VelResMsg msg(0, 0);
                msg.AppendMsgs(result);
                sender_->SendMsgs(msg);
            }
            ++postInitFailures_;
        }
        // erase returns the next element, so the loop must not advance the iterator itself.
        it = ddr4Pending_.erase(it);
        if (ddr4Pending_.empty() && checksStarted_)
            FinishPostInit();
    }
    regs_.setBase(base);
    return !ddr4Pending_.empty();
}

void Platform::FinishPostInit()
{
    // There is no interpreter table if Init has not run or the ROM could not be read.
    if (!interpreters_)
        return;
    if (postInitFailures_ != 0) {
        interpreters_->SignalFault();
        if (sender_)
            sender_->SendMsg(ProbeStatus::PlatformHwFailure, "");
    } else {
        interpreters_->SignalReady();
    }
}
