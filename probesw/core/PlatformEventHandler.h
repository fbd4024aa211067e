#pragma once

#include "probesw/core/EventHandler.h"

class MemEventHandler;
class UnitEventHandler;
class UnitList;

// The flags of the platform area; a unit or memory controller that reports
// is handed to the unit or memory handler. Its queue collects the events of
// all three.
class PlatformEventHandler : public EventHandler
{
public:
    using EventHandler::EventHandler;

    void SetUnitHandler(UnitEventHandler* handler) { unitHandler_ = handler; }
    void SetMemHandler(MemEventHandler* handler) { memHandler_ = handler; }
    void SetUnits(UnitList* units) { units_ = units; }
    // Moves the queue's events, in order, to the end of this handler's queue.
    void TakeEvents(EventQueue& queue);

private:
    UnitEventHandler* unitHandler_ = nullptr;
    MemEventHandler* memHandler_ = nullptr;
    UnitList* units_ = nullptr;
};
