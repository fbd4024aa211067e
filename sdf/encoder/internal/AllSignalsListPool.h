/*
 * Ties the generic object pool to one list type and one level.
 */
#pragma once

#include "sdf/encoder/internal/AllSignalsList.h"
#include "sdf/encoder/internal/ObjectPool.h"

#include <vector>

// Encoder-depth signal lists from the split stage to the dispatch stage.
class AllSignalsListPool : public ObjectPool
{
    Q_OBJECT
public:
    AllSignalsListPool(const std::vector<EncSignalInfo>& table, int level);
    int Kind() const override { return 2; }
    QString Name() const override { return QStringLiteral("AllSignalsListPool"); }
    int Level() const { return level_; }
    // The cast is unchecked: it relies on the constructor adding nothing but AllSignalsList
    // objects.
    AllSignalsList* List(int id) const { return static_cast<AllSignalsList*>(At(id)); }

private:
    int level_;
};
