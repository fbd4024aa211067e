#pragma once

#include <QString>

// Names a sample-data file for the reader to open.
class SdfFile
{
public:
    explicit SdfFile(const QString& fileName = QString()) : m_fileName(fileName) {}
    virtual ~SdfFile() = default;
    virtual SdfFile* Clone() const { return new SdfFile(*this); }

    const QString& getFileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }

private:
    QString m_fileName;
};
