/*
 * Blocks the calling thread for short waits and picks which delay object a driver uses. The free
 * functions accept null pointers: no object means the shared one, no duration means 0.
 */
#include "probesw/core/EmbSwDelay.h"

#include "probesw/core/StatusMsgSender.h"

#include <chrono>
#include <thread>

void EmbSwDelay::SleepMs(uint32_t ms) const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void EmbSwDelay::SleepUs(uint32_t us) const
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

VelResStd EmbSwDelay::SelfTest(uint8_t) const
{
    return VelResStd();
}

EmbSwDelay& EmbSwDelay::Shared()
{
    static EmbSwDelay delay;
    return delay;
}

EmbSwDelay& EmbSwDelay::OfThisThread()
{
    StatusMsgSender* sender = StatusMsgSender::Instance();
    // Drivers keep this reference from construction, so one taken from a sender must not outlive
    // it.
    return sender ? sender->Delay() : Shared();
}

void EmbSwSleepMs(const EmbSwDelay* delay, const uint32_t* ms, uint8_t)
{
    (delay ? *delay : EmbSwDelay::Shared()).SleepMs(ms ? *ms : 0);
}

void EmbSwSleepUs(const EmbSwDelay* delay, const uint32_t* us, uint8_t)
{
    (delay ? *delay : EmbSwDelay::Shared()).SleepUs(us ? *us : 0);
}
