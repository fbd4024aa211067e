#pragma once

#include "probesw/core/HostTxQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>

class HostMboxDrv;
class IpMboxDrv;
class IpRegBlock;
class RegBlock;

// Where the main loop takes its idle clock and its sleeps from, and whom it
// tells that it runs. Empty members mean the computer's monotonic clock, the
// probe's delay service and nobody.
struct EmbSwHooks
{
    std::function<uint64_t()> clockMs;        // monotonic milliseconds
    std::function<void(uint32_t ms)> sleepMs; // the idle back-off's sleep
    // Called on the loop's thread once running and started are 1, so that a
    // runner can wait for it instead of polling the flag.
    std::function<void()> running;
};

// The whole life of one probe's software, on the calling thread: checks the
// register path and the host mailbox, builds the platform from the
// identification ROM and the objects that serve commands, then polls the
// mailboxes, the links and the platform's event flags until running is
// cleared. started becomes 1 when start-up has ended, successfully or not;
// running is set before started and read once per cycle, so a stop ends the
// loop after the cycle in progress. Returns 0 after a stop, else the code of
// the failed check (running then stays 0). Messages the loop had not sent
// are dropped; the TX queue and everything passed in belong to the caller.
uint32_t EmbSwMain(HostTxQueue& txQueue, RegBlock& regs, HostMboxDrv& hostMbox, IpMboxDrv& ipMbox,
                   IpRegBlock& drp, std::atomic<uint8_t>& started, std::atomic<uint8_t>& running,
                   const EmbSwHooks& hooks = {});
