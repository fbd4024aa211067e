/*
 * Keeps one process-wide factory pointer, atomic so that installing and creating may run on
 * different threads.
 */
#include "hwlink/HwUnitModel.h"

#include <atomic>

namespace {

std::atomic<HwUnitModel::Factory> factory{nullptr};

} // namespace

void HwUnitModel::SetFactory(Factory next)
{
    factory.store(next);
}

std::unique_ptr<HwUnitModel> HwUnitModel::Create(QList<RmHwUnit*>& hwUnits, RmLogicalUnits& logicalUnits,
                                                 RmUserSessions& sessions)
{
    // Loaded once, so the null test and the call use the same pointer.
    const Factory make = factory.load();
    return make ? make(hwUnits, logicalUnits, sessions) : nullptr;
}
