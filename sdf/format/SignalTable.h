#pragma once

#include "sdf/format/SignalDefinition.h"

#include <QHash>
#include <QVector>

#include <memory>
#include <vector>

// The signals of an open sample-data file, merged over all index sections.
class SignalTable
{
public:
    void Clear();

    // Takes ownership; the definition stays valid until Clear().
    SignalDefinition* Adopt(std::unique_ptr<SignalDefinition> definition);

    // Top-level signals by id; bits of expanded buses are members of their bus.
    QHash<uint32_t, SignalDefinition*> topLevel;
    // Every definition's id and the definitions, in file order.
    QVector<uint32_t> ids;
    QVector<SignalDefinition*> definitions;
    // Every definition read, by id (the latest of an id).
    QHash<uint32_t, SignalDefinition*> byId;

private:
    std::vector<std::unique_ptr<SignalDefinition>> m_owned;
};
