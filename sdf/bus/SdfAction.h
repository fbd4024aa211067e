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
    // ExpandBus and SplitBus do not compare their first destination id with
    // the table, but none of their destinations may be the bus itself.
    bool IsApplicable(const QList<uint32_t>& existingIds) const;
    // What is wrong with the action whatever the table holds, or an empty
    // text: an ExpandBus or SplitBus that names its source bus among the new
    // bits (the bits would overwrite the bus).
    QString Refusal() const;
    // The refusal of an expansion of busId into newIds that would give a bit
    // the bus's own id, or an empty text; the bus operations on a file say
    // the same.
    static QString ExpandsIntoItself(uint32_t busId, const QList<uint32_t>& newIds);

    uint32_t type = Unknown;
    QList<uint32_t> sourceIds;
    QList<uint32_t> destinationIds;
};
