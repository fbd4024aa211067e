/*
 * Hands every caller the same atomic hook pointer, null until set.
 */
#include "sdf/encoder/internal/EncStageHook.h"

std::atomic<EncStageHookFn>& EncStageHookSlot()
{
    static std::atomic<EncStageHookFn> slot{nullptr};
    return slot;
}
