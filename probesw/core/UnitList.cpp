/*
 * Totals the units' channels in unsigned and narrows once: 300 becomes 44.
 */
#include "probesw/core/UnitList.h"

uint8_t UnitList::ChannelCount() const
{
    unsigned n = 0;
    for (const auto& unit : units_)
        n += unit->ChannelCount();
    return static_cast<uint8_t>(n);
}
