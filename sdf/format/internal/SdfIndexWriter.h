#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>

class QIODevice;
class SampleSignalMap;
class SignalIndices;
struct SdfBlockRecord;

// Collects the entry of every data block while a file is written and writes
// the index section (signal definitions and block lists) at close.
// Not thread-safe: SdfWriter calls AddBlock under its mutex.
class SdfIndexWriter
{
public:
    SdfIndexWriter();
    ~SdfIndexWriter();
    SdfIndexWriter(const SdfIndexWriter&) = delete;
    SdfIndexWriter& operator=(const SdfIndexWriter&) = delete;

    void SetSignalMap(const SampleSignalMap* map) { m_signals = map; }

    // false when the block's numbers cannot be recorded (no entry then).
    bool AddBlock(const SdfBlockRecord& block);
    // Writes the section at the file's position; 0, or -1 on a short write or a
    // signal table that cannot be written (a composed bus whose member count
    // differs from its width, an id list too long for the format).
    int Write(QIODevice* file);

    int BlockListCount() const { return int(m_indices.size()); }

private:
    bool AppendVarInt(uint64_t value, int width);
    void AppendBytes(const void* bytes, size_t n);
    bool BuildDefinitions();

    const SampleSignalMap* m_signals = nullptr;
    // Keyed by level << 32 | signal id, so the block lists come out by level,
    // then by id.
    std::map<uint64_t, std::unique_ptr<SignalIndices>> m_indices;
    QByteArray m_body;
};
