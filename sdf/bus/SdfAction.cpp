/*
 * Decides from the existing signal ids whether a bus action can be applied. Creating a bus needs
 * existing, consecutive sources and a free first destination; expanding or splitting checks the
 * later destinations in FitsBesideItsFirstBit and the first one in Refusal. Other types are not
 * applicable.
 */
#include "sdf/bus/SdfAction.h"

namespace {

bool AscendByOne(const QList<uint32_t>& ids)
{
    for (int i = 1; i < ids.size(); ++i) {
        if (ids[i] != ids[i - 1] + 1)
            return false;
    }
    return true;
}

} // namespace

bool SdfAction::IsApplicable(const QList<uint32_t>& existingIds) const
{
    switch (type) {
    case CreateBus:
        if (destinationIds.isEmpty() || sourceIds.isEmpty())
            return false;
        for (uint32_t id : sourceIds) {
            if (!existingIds.contains(id))
                return false;
        }
        return AscendByOne(sourceIds) && !existingIds.contains(destinationIds.first());
    case ExpandBus:
    case SplitBus:
        return FitsBesideItsFirstBit(existingIds) && Refusal(existingIds).isEmpty();
    default:
        return false;
    }
}

bool SdfAction::FitsBesideItsFirstBit(const QList<uint32_t>& existingIds) const
{
    // An empty destination list or a single id counts as ascending and passes.
    if (sourceIds.isEmpty() || !existingIds.contains(sourceIds.first()) || !AscendByOne(destinationIds))
        return false;
    for (int i = 1; i < destinationIds.size(); ++i) {
        if (existingIds.contains(destinationIds[i]))
            return false;
    }
    return true;
}

QString SdfAction::Refusal(const QList<uint32_t>& existingIds) const
{
    // Splitting bus 7 into 7 and 8 is in place and gives no text; into 20 and 21 with 20 taken
    // gives the refusal. If 21 is taken, the text is empty although IsApplicable returns false.
    if ((type != ExpandBus && type != SplitBus) || destinationIds.isEmpty() || ExpandsInPlace() ||
        !existingIds.contains(destinationIds.first()) || !FitsBesideItsFirstBit(existingIds))
        return QString();
    return QStringLiteral("Signal id %1 exists already: bit 0 of bus %2 cannot take that id without "
                          "overwriting its samples.")
        .arg(destinationIds.first())
        .arg(sourceIds.first());
}

bool SdfAction::ExpandsInPlace() const
{
    return (type == ExpandBus || type == SplitBus) && !sourceIds.isEmpty() && !destinationIds.isEmpty() &&
           destinationIds.first() == sourceIds.first();
}
