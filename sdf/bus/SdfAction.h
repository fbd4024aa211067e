#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// One bus action of an action-list file.
class SdfAction
{
public:
    enum Type : uint32_t
    {
        CreateBus = 0,
        ExpandBus = 1,
        SplitBus = 2,
        SwapBus = 3,
        Unknown = 0xFFFFFFFF
    };

    SdfAction() = default;
    SdfAction(uint32_t type, const QList<uint32_t>& sourceIds, const QList<uint32_t>& destinationIds)
        : type(type), sourceIds(sourceIds), destinationIds(destinationIds)
    {
    }

    QList<uint32_t> SrcIds() const { return sourceIds; }
    QList<uint32_t> DstIds() const { return destinationIds; }

    // Whether the action fits a signal table that holds the existing ids.
    // The first destination of an ExpandBus or SplitBus may be the bus's own
    // id (it is then expanded in place), but no other existing id.
    bool IsApplicable(const QList<uint32_t>& existingIds) const;
    // Why an action whose ids otherwise fit the table cannot be applied, or
    // an empty text: an ExpandBus or SplitBus whose first destination is
    // another existing signal, whose samples its first bit would overwrite.
    QString Refusal(const QList<uint32_t>& existingIds) const;
    // An ExpandBus or SplitBus whose first bit takes the bus's own id: the
    // bits take the bus's place in the table.
    bool ExpandsInPlace() const;

    uint32_t type = Unknown;
    QList<uint32_t> sourceIds;
    QList<uint32_t> destinationIds;

private:
    // The ids of an ExpandBus or SplitBus fit the table, its first
    // destination left aside.
    bool FitsBesideItsFirstBit(const QList<uint32_t>& existingIds) const;
};
