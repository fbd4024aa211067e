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
        if (sourceIds.isEmpty() || !existingIds.contains(sourceIds.first()) || !Refusal().isEmpty())
            return false;
        if (!AscendByOne(destinationIds))
            return false;
        for (int i = 1; i < destinationIds.size(); ++i) {
            if (existingIds.contains(destinationIds[i]))
                return false;
        }
        return true;
    default:
        return false;
    }
}

QString SdfAction::Refusal() const
{
    if ((type == ExpandBus || type == SplitBus) && !sourceIds.isEmpty())
        return ExpandsIntoItself(sourceIds.first(), destinationIds);
    return QString();
}

QString SdfAction::ExpandsIntoItself(uint32_t busId, const QList<uint32_t>& newIds)
{
    if (!newIds.contains(busId))
        return QString();
    return QStringLiteral("Signal id %1 is the bus being expanded: none of its bits can take that id.")
        .arg(busId);
}
