#pragma once

#include <QHash>
#include <QString>

// Holds a process-wide lock on one sample-data file for as long as it lives,
// so that operations which append to the same file run one after the other.
// Files are told apart by their canonical path; two names of one file share
// the lock. The thread that holds it may take it again.
class SdfFileLock
{
public:
    explicit SdfFileLock(const QString& fileName);
    ~SdfFileLock();
    SdfFileLock(const SdfFileLock&) = delete;
    SdfFileLock& operator=(const SdfFileLock&) = delete;

    static QString KeyOf(const QString& fileName);

private:
    struct Entry;
    static QHash<QString, Entry*>& Registry();

    QString m_key;
    Entry* m_entry;
};
