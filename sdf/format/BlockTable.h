#pragma once

#include <QHash>
#include <QVector>

#include <cstdint>

// Where one data block lies and which records it holds.
struct BlockEntry
{
    uint64_t offset = 0;
    uint32_t size = 0;
    uint64_t firstSample = 0;
    uint32_t count = 0;
};

// The data blocks of an open sample-data file, merged over all index
// sections: per key (Sdf::BlockKey) the entries sorted by first sample.
struct BlockTable
{
    void Clear()
    {
        lists.clear();
        highestLevel.clear();
        lastIndex.clear();
    }

    // The entry with the greatest first sample not above sample (the first one
    // when sample precedes them all); its index is stored for the key. -1 when
    // the key has no entries.
    int Lookup(uint64_t key, uint64_t sample);

    QHash<uint64_t, QVector<BlockEntry>> lists;
    QHash<uint32_t, uint8_t> highestLevel;
    QHash<uint64_t, int> lastIndex;
};
