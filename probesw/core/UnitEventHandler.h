#pragma once

#include "probesw/core/EventHandler.h"

// The flags of a unit's probe-unit area: capture FIFOs, RX decoders, link
// handlers and cages.
class UnitEventHandler : public UnitAreaEventHandler
{
public:
    using UnitAreaEventHandler::UnitAreaEventHandler;
};
