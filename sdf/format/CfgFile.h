#pragma once

#include <QString>

// Names the configuration file that lies next to a sample-data file.
class CfgFile
{
public:
    explicit CfgFile(const QString& fileName = QString()) : m_fileName(fileName) {}
    virtual ~CfgFile() = default;
    virtual CfgFile* Copy() const = 0;

    const QString& getFileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }

private:
    QString m_fileName;
};
