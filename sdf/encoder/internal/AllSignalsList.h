#pragma once

#include "sdf/encoder/internal/ObjectPool.h"
#include "sdf/encoder/internal/SignalList.h"

#include <memory>
#include <vector>

// One SignalList per signal of the table, in ascending id order: what the
// split stage makes of one sample buffer.
class AllSignalsList : public PoolObject
{
public:
    AllSignalsList(const std::vector<EncSignalInfo>& table, bool folded);
    ~AllSignalsList() override;

    SignalList* First();
    SignalList* Next();
    // Rewinds every list and forgets its previous and last values.
    void Reset();

    size_t Count() const { return lists_.size(); }
    SignalList* At(size_t i) const { return lists_[i].get(); }
    bool Folded() const { return folded_; }

private:
    std::vector<std::unique_ptr<SignalList>> lists_;
    bool folded_;
    size_t iter_ = 0;
};
