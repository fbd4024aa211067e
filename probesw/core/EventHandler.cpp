/*
 * Gives area-specific handlers their common access to the flag registers and to status reporting.
 * Poll delivers the flags, a subclass's Run decodes them into a report, and SendReport passes that
 * on. The methods here select no area themselves, so the right one must be selected before they
 * are called.
 */
#include "probesw/core/EventHandler.h"

#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/VelResMsg.h"

EventHandler::EventHandler(RegBlock& regs) : regs_(regs), sender_(StatusMsgSender::Instance()) {}

bool EventHandler::Poll(uint16_t& errors, uint16_t& warnings)
{
    int errorStatus = 0;
    int warningStatus = 0;
    errors = regs_.Read(0xF0, errorStatus);
    warnings = regs_.Read(0xF1, warningStatus);
    // Both reads must succeed: a good error word is discarded too when the warning read fails.
    if (errorStatus != 0 || warningStatus != 0) {
        errors = 0;
        warnings = 0;
        return false;
    }
    return errors != 0 || warnings != 0;
}

void EventHandler::Acknowledge(uint16_t errors, uint16_t warnings)
{
    regs_.Write(0xF0, errors, 0xFFFF);
    regs_.Write(0xF1, warnings, 0xFFFF);
}

void EventHandler::ResetFlags()
{
    // The pending flags are cleared between the two mask writes, so the clearing happens while
    // everything is masked.
    regs_.Write(0xF2, 0xFFFF, 0xFFFF);
    regs_.Write(0xF3, 0xFFFF, 0xFFFF);
    regs_.Write(0xF0, 0xFFFF, 0xFFFF);
    regs_.Write(0xF1, 0xFFFF, 0xFFFF);
    regs_.Write(0xF2, 0, 0xFFFF);
    regs_.Write(0xF3, 0, 0xFFFF);
}

void EventHandler::MaskFlags(uint16_t errors, uint16_t warnings)
{
    // The flags serve as both value and write mask, so mask bits set earlier stay set.
    regs_.Write(0xF2, errors, errors);
    regs_.Write(0xF3, warnings, warnings);
}

void EventHandler::SendReport(const VelResStd& report, const std::vector<uint32_t>* linkIds)
{
    if (!sender_)
        return;
    // A null list and an empty one are treated alike.
    if (!linkIds || linkIds->empty()) {
        VelResMsg msg(0, 0);
        msg.AppendMsgs(report);
        sender_->SendMsgs(msg);
        return;
    }
    for (uint32_t id : *linkIds) {
        VelResMsg msg(static_cast<int32_t>(id), 0);
        msg.AppendMsgs(report);
        sender_->SendMsgs(msg);
    }
}

uint16_t EventHandler::AccessWarnings(uint16_t warnings, const char* label, int digits, VelResStd& report)
{
    // For warnings 0x3 both messages are added, both with the address from 0xF5, and 0x3 is
    // returned.
    uint16_t taken = 0;
    if (warnings & 0x1) {
        report.AddMsg(ProbeStatus::MmrReadUnknownAddress, label + HexText(regs_.Read(0xF5) & 0xFF, digits),
                      StatusSeverity::Critical);
        taken |= 0x1;
    }
    if (warnings & 0x2) {
        report.AddMsg(ProbeStatus::MmrWriteUnknownAddress, label + HexText(regs_.Read(0xF5) & 0xFF, digits),
                      StatusSeverity::Critical);
        taken |= 0x2;
    }
    return taken;
}
