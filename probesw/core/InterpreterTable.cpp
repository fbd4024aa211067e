/*
 * Selects the platform area, then writes register 4 once per record; only four index bits fit, so
 * record 16 would name interpreter 0 again.
 */
#include "probesw/core/InterpreterTable.h"

#include "probesw/core/RegBlock.h"

void InterpreterTable::SignalReady()
{
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    for (std::size_t i = 0; i < records_.size(); ++i)
        regs_.Write(4, static_cast<uint16_t>(((i & 0xF) << 12) | 1), 0xF001);
}

void InterpreterTable::SignalFault()
{
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    for (std::size_t i = 0; i < records_.size(); ++i)
        regs_.Write(4, static_cast<uint16_t>(((i & 0xF) << 12) | 2), 0xF003);
}
