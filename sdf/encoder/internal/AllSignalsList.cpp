/*
 * Builds one record list per table entry, in table order, and walks them with a cursor kept in the
 * object, so two walks over the same object must not overlap.
 */
#include "sdf/encoder/internal/AllSignalsList.h"

AllSignalsList::AllSignalsList(const std::vector<EncSignalInfo>& table, bool folded) : folded_(folded)
{
    lists_.reserve(table.size());
    for (const EncSignalInfo& s : table)
        lists_.push_back(std::make_unique<SignalList>(s, folded));
}

AllSignalsList::~AllSignalsList() = default;

SignalList* AllSignalsList::First()
{
    iter_ = 0;
    return lists_.empty() ? nullptr : lists_[0].get();
}

SignalList* AllSignalsList::Next()
{
    if (iter_ + 1 >= lists_.size()) {
        // Parked past the end, so further calls keep returning null until First rewinds.
        iter_ = lists_.size();
        return nullptr;
    }
    return lists_[++iter_].get();
}

void AllSignalsList::Reset()
{
    for (auto& l : lists_) {
        l->Clear();
        l->ClearLastValue();
        EncRecord::SetHeader(l->LastValue().Record(), 0);
    }
}
