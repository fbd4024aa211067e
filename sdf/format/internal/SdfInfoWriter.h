#pragma once

class QIODevice;
struct SdfInfoRecord;

// Writes the info section: rows, captures and trigger position.
class SdfInfoWriter
{
public:
    // A missing record writes zeros.
    explicit SdfInfoWriter(const SdfInfoRecord* info) : m_info(info) {}

    // Writes at the file's position; 0, or -1 at the first short write.
    int Write(QIODevice* file);

private:
    const SdfInfoRecord* m_info;
};
