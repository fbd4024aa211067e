#pragma once

#include "probesw/core/EventHandler.h"

#include <cstdint>

class LinkManager;
class MemEventHandler;
class UnitEventHandler;
class UnitList;

// The flags of the platform area; a unit or memory controller that reports
// is handed to the unit or memory handler. Its queue collects the events of
// all three. Platform registers:
//   errors   bit 0 host mailbox (register 2: bit 0 sequence error with the
//            last good index in register 3 bits 0-7, bit 15 length error),
//            bit 1 MEM2DMA (0x63 bit 7 FIFO overflow), bit 2 (no handler, not
//            reported), bit 14 memory controllers, bit 15 probe units
//   warnings bits 0 and 1 with the register address in 0xF5
//   0xEC/0xED memory-controller summary, one bit per unit, and its mask;
//   0xEE/0xEF the same for the probe-unit areas. A summary bit is
//   acknowledged by writing it back; one without a unit is masked.
class PlatformEventHandler : public EventHandler
{
public:
    using EventHandler::EventHandler;

    void Run(uint16_t& errors, uint16_t& warnings) override;
    VelResStd CheckHostMailbox();
    // Also queues the event of kind 8.
    VelResStd CheckMem2Dma();

    void SetUnitHandler(UnitEventHandler* handler) { unitHandler_ = handler; }
    void SetMemHandler(MemEventHandler* handler) { memHandler_ = handler; }
    void SetUnits(UnitList* units) { units_ = units; }
    // The ids of its links on a unit tag that unit's reports.
    void SetLinkManager(LinkManager* links) { links_ = links; }
    // Moves the queue's events, in order, to the end of this handler's queue.
    void TakeEvents(EventQueue& queue);

private:
    // One summary (0xEC with the memory areas, or 0xEE with the probe-unit
    // areas): the handler of each reporting unit runs; bits it cannot place
    // go into the report.
    void RunSummary(bool memory, VelResStd& report);

    UnitEventHandler* unitHandler_ = nullptr;
    MemEventHandler* memHandler_ = nullptr;
    UnitList* units_ = nullptr;
    LinkManager* links_ = nullptr;
};
