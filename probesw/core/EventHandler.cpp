#include "probesw/core/EventHandler.h"

#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"

EventHandler::EventHandler(RegBlock& regs) : regs_(regs), sender_(StatusMsgSender::Instance()) {}

bool EventHandler::Poll(uint16_t& errors, uint16_t& warnings)
{
    errors = regs_.Read(0xF0);
    warnings = regs_.Read(0xF1);
    return errors != 0 || warnings != 0;
}

void EventHandler::Acknowledge(uint16_t errors, uint16_t warnings)
{
    regs_.Write(0xF0, errors, 0xFFFF);
    regs_.Write(0xF1, warnings, 0xFFFF);
}

void EventHandler::ResetFlags()
{
    regs_.Write(0xF2, 0xFFFF, 0xFFFF);
    regs_.Write(0xF3, 0xFFFF, 0xFFFF);
    regs_.Write(0xF0, 0xFFFF, 0xFFFF);
    regs_.Write(0xF1, 0xFFFF, 0xFFFF);
    regs_.Write(0xF2, 0, 0xFFFF);
    regs_.Write(0xF3, 0, 0xFFFF);
}

void EventHandler::MaskFlags(uint16_t errors, uint16_t warnings)
{
    regs_.Write(0xF2, errors, errors);
    regs_.Write(0xF3, warnings, warnings);
}
