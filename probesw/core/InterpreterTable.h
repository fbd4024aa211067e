#pragma once

#include "probesw/core/IdRomRecords.h"

#include <vector>

class RegBlock;

// The probe's command interpreters as the identification ROM lists them.
// Platform register 4 tells each one the outcome of the start-up checks:
// bits 12-15 the interpreter, bit 0 ready, bit 1 fault.
class InterpreterTable
{
public:
    InterpreterTable(RegBlock& regs, const std::vector<InterpreterCfg>& records)
        : regs_(regs), records_(records)
    {
    }

    void SignalReady();
    void SignalFault();
    std::size_t Count() const { return records_.size(); }

private:
    RegBlock& regs_;
    std::vector<InterpreterCfg> records_;
};
