/*
 * Keeps one factory pointer; Create loads it once, so the null test and the call agree.
 */
#include "hwlink/pcie/PciCmdEngine.h"

#include <atomic>

namespace {

std::atomic<PciCmdEngine::Factory> factory{nullptr};

} // namespace

void PciCmdEngine::SetFactory(Factory next)
{
    factory = next;
}

PciCmdEngine* PciCmdEngine::Create()
{
    const Factory make = factory.load();
    return make ? make() : nullptr;
}
