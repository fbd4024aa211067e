#include "probesw/links/LinkHandlerPool.h"

#include "probesw/core/ProbeStatus.h"

#include <algorithm>

void LinkHandlerPool::Reset()
{
    free_.clear();
    used_.clear();
    for (unsigned i = 0; i < count_; ++i)
        free_.push_back(static_cast<uint8_t>(i));
}

VelResVStd<unsigned char> LinkHandlerPool::Acquire()
{
    VelResVStd<unsigned char> result(255);
    if (free_.empty()) {
        result.AddMsg(ProbeStatus::UnitNoLinkHandler, "", StatusSeverity::Critical);
        return result;
    }
    result.setValue(free_.front());
    used_.push_back(free_.front());
    free_.erase(free_.begin());
    return result;
}

void LinkHandlerPool::Release(uint8_t index)
{
    auto it = std::find(used_.begin(), used_.end(), index);
    if (it == used_.end())
        return;
    used_.erase(it);
    free_.push_back(index);
}
