/*
 * Moves link-handler indices between a free queue and a used list; Reset has to run before the
 * first Acquire, since the constructor leaves both empty.
 */
#include "probesw/links/LinkHandlerPool.h"

#include "probesw/core/ProbeStatus.h"

#include <algorithm>

void LinkHandlerPool::Reset()
{
    free_.clear();
    used_.clear();
    for (uint8_t i = 0; i < count_; ++i)
        free_.push_back(i);
}

VelResVStd<uint8_t> LinkHandlerPool::Acquire()
{
    VelResVStd<uint8_t> result;
    if (free_.empty()) {
        result.AddMsg(ProbeStatus::UnitNoLinkHandler, "", StatusSeverity::Critical);
        return result;
    }
    result.setValue(free_.front());
    used_.push_back(free_.front());
    free_.pop_front();
    return result;
}

void LinkHandlerPool::Release(uint8_t index)
{
    // A second release of the same index ends here, so no index enters the free list twice.
    auto it = std::find(used_.begin(), used_.end(), index);
    if (it == used_.end())
        return;
    used_.erase(it);
    free_.push_back(index);
}
