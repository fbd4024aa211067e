#pragma once

#include <atomic>

// Points of the encoder pipeline at which a test can hold a stage up, to show
// that the output does not depend on thread timing. Unset in the program; one
// relaxed load per buffer or batch when unset.
enum class EncStage
{
    Split,
    Dispatch,
    StoreAndFold,
    // The dispatch stage with no list left in use, as it publishes what it kept for more
    // records and the blocks whose item was not taken yet.
    PublishKept
};

using EncStageHookFn = void (*)(EncStage stage);

std::atomic<EncStageHookFn>& EncStageHookSlot();

inline void EncStageHook(EncStage stage)
{
    if (EncStageHookFn fn = EncStageHookSlot().load(std::memory_order_relaxed))
        fn(stage);
}
