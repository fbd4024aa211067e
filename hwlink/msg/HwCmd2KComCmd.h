#pragma once

#include "kcom/KComAction.h"

#include <memory>

class KsCmd;
class VelRes;

// Base of the translators from a server command to a KCom command. A translator is a plain
// value, made on the stack for one translation. The KCom command it returns holds the
// program-wide KCom command lock until the caller destroys it.
class HwCmd2KComCmd
{
public:
    virtual ~HwCmd2KComCmd() = default;
    // None when the command cannot be translated; errors go to res when given.
    virtual std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const = 0;
};
