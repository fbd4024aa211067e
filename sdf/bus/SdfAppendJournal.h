#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What an append to a finished sample-data file may change (its header area and its size),
// recorded on disk before the append touches the file. An append cut short by the end of the
// program (killed, or the machine gone) leaves the file marked as being appended to, which no
// reader takes for complete: the record lets the next start put the file back as it was, so a
// finished capture is never lost to a bus operation that did not end.
//
// Records live in one folder, the cfg folder's "appends" unless a test names another, one
// file each, written whole or not at all. Files whose append did end (state byte complete)
// are left as they are.
class SdfAppendJournal
{
public:
    // The records of an append of fileName, whose size and first 1024 bytes are given.
    // IsKept() tells whether the record reached the disk.
    SdfAppendJournal(const QString& fileName, qint64 size, const QByteArray& header);
    // Drops the record: the append has ended, or has been undone.
    ~SdfAppendJournal();
    SdfAppendJournal(const SdfAppendJournal&) = delete;
    SdfAppendJournal& operator=(const SdfAppendJournal&) = delete;

    bool IsKept() const { return kept; }
    // Keeps the record beyond this object: the append could not be undone now.
    void Keep() { dropOnEnd = false; }

    // The folder of the records; empty gives the default.
    static void SetFolder(const QString& folder);
    static QString Folder();

    // Undoes every recorded append whose file is still marked as being appended to and drops
    // the records; returns a line for each file put back, and for each one that could not be.
    // For the start of the program, before any job runs.
    static QStringList RecoverAll();

private:
    static QString RecordName(const QString& fileName);

    QString record;
    bool kept = false;
    bool dropOnEnd = true;
};
