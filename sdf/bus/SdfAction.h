#pragma once

#include <QList>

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
    // the table: it may name the bus itself.
    bool IsApplicable(const QList<uint32_t>& existingIds) const;

    uint32_t type = Unknown;
    QList<uint32_t> sourceIds;
    QList<uint32_t> destinationIds;
};
