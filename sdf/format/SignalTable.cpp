/*
 * Frees definitions only after emptying the lookup tables that point to them; Adopt takes
 * ownership.
 */
#include "sdf/format/SignalTable.h"

void SignalTable::Clear()
{
    topLevel.clear();
    ids.clear();
    definitions.clear();
    byId.clear();
    m_owned.clear();
}

SignalDefinition* SignalTable::Adopt(std::unique_ptr<SignalDefinition> definition)
{
    m_owned.push_back(std::move(definition));
    return m_owned.back().get();
}
