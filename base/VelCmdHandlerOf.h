#pragma once

#include "base/VelCmdHandler.h"

// A handler of a chain that carries out its commands on one object, its target (a capture
// control, a hardware unit, the resource management), which it does not own.
template <typename Target> class VelCmdHandlerOf : public VelCmdHandler
{
public:
    explicit VelCmdHandlerOf(Target* target, QObject* parent = nullptr)
        : VelCmdHandler(parent), target(target)
    {
    }

    Target* getTarget() const { return target; }

protected:
    Target* const target;
};
