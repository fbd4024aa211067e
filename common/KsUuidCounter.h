#pragma once

#include "base/VelRes.h"

#include <QMutex>
#include <QString>

// The process-wide source of 32-bit object ids. The last id handed out is
// kept in "<application folder>/cfg/uuid.bin" (one little-endian word), which
// is read before and rewritten after every draw, so the file, not the memory,
// decides the next id while it exists. 0 and 0xFFFFFFFF are never handed out.
class KsUuidCounter
{
public:
    static KsUuidCounter& Instance();

    // The new id, or 0 with the error when the file could not be read; after
    // a failed save the id is set but the result carries the error.
    VelResV<quint32> Next();
    // Called once at start, before any draw (not under the mutex).
    void DeleteFile();

    static QString FilePath();

private:
    KsUuidCounter() = default;
    void Load(VelRes& res);
    void Save(VelRes& res);

    quint32 last = 0; // guarded by mutex, as is the file
    QMutex mutex;
};
