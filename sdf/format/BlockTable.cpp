/*
 * Picks the block for a key and sample by binary search and remembers the choice per key.
 */
#include "sdf/format/BlockTable.h"

#include <algorithm>

int BlockTable::Lookup(uint64_t key, uint64_t sample)
{
    auto it = lists.constFind(key);
    if (it == lists.constEnd() || it->isEmpty()) {
        lastIndex.insert(key, -1);
        return -1;
    }
    const QVector<BlockEntry>& list = *it;
    // Sorted by first sample: the last entry not above sample.
    auto upper = std::upper_bound(list.begin(), list.end(), sample,
                                  [](uint64_t s, const BlockEntry& e) { return s < e.firstSample; });
    // With first samples 10, 100 and 200, sample 150 gives index 1 and sample 5 gives 0.
    const int index = upper == list.begin() ? 0 : int(upper - list.begin()) - 1;
    lastIndex.insert(key, index);
    return index;
}
