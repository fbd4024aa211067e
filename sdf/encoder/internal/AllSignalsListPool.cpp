/*
 * Fills the pool with EncoderDepth() lists up front; only level 1 gets folded ones.
 */
#include "sdf/encoder/internal/AllSignalsListPool.h"

#include "sdf/encoder/EncoderDepth.h"

AllSignalsListPool::AllSignalsListPool(const std::vector<EncSignalInfo>& table, int level) : level_(level)
{
    setObjectName(Name());
    for (int i = 0; i < EncoderDepth(); ++i)
        AddObject(new AllSignalsList(table, level == 1));
}
