#pragma once

#include "probesw/core/EventHandler.h"

// The flags of a unit's memory area: AXI, capture FIFO read controller and
// memory write buffer.
class MemEventHandler : public UnitAreaEventHandler
{
public:
    using UnitAreaEventHandler::UnitAreaEventHandler;
};
