#pragma once

#include <QHash>
#include <QString>
#include <QVector>

#include <cstdint>

// One signal as the reader found it in a file's index sections.
struct SignalDefinition
{
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t parentId = 0; // kind 0x0004
    uint32_t sourceId = 0; // kind 0x0010
    QString name;
    uint32_t width = 0;
    uint32_t widthInBytes = 0;
    bool reversed = false;
    // Members: the bits of an expanded bus, or the signals of a composed bus.
    // Not owned: every definition belongs to the SignalTable.
    QHash<uint32_t, SignalDefinition*> members;
    QVector<uint32_t> memberIds;
};
