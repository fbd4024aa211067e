#pragma once

struct ExportRecord;

// What an export hands a writer for one row.
class ExImData
{
public:
    explicit ExImData(const ExportRecord* record = nullptr) : m_record(record) {}
    virtual ~ExImData() = default;
    virtual void SetRecord(const ExportRecord* record) { m_record = record; }
    const ExportRecord* Record() const { return m_record; }

protected:
    const ExportRecord* m_record;
};
