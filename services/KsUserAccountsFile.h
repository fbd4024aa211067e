#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

#include <chrono>
#include <functional>

// The accounts file on disk with its "%1.bak" copy. Writing keeps a backup of the previous
// content while the new one is written (each step tried up to three times) and removes it
// afterwards. Reading never takes an unreadable file (corrupt, cut short, or XML of
// another kind) for an empty one: it falls back to the backup and puts it back in place,
// keeping the unreadable file aside, and with no usable backup it fails, so that the
// caller does not overwrite accounts it could not read.
class KsUserAccountsFile
{
public:
    static constexpr int kAttempts = 3;
    static constexpr std::chrono::milliseconds kRetryPause{20};
    static constexpr const char* kDocumentType = "c4981ee6-2d79-11eb-adc1-0242ac120002";

    enum class Source
    {
        None,   // no file, or a file without content: there are no accounts yet
        File,   // the file itself
        Backup, // the file was missing, empty or unreadable and the backup replaced it
    };

    explicit KsUserAccountsFile(const QString& fileName);

    QString getFileName() const { return fileName; }
    QString getBackupName() const { return backupName; }

    // A failure (AcctFileOpenReadFailed) leaves both files as they are.
    VelRes Read(QDomDocument& document, Source& source) const;
    // Renames the file to "%1.unreadable-<date and time>", so that saving cannot overwrite
    // it; a Warning naming both. An Error (AcctFileOpenReadFailed) when it cannot be moved.
    VelRes KeepAside() const;
    // Replaces the file's content. AcctFileOpenWriteFailed when no attempt could write it
    // (the previous content then survives), AcctBackupRestoreFailed when it had to be
    // restored and could not be;
    // a backup that cannot be removed afterwards is only a warning.
    VelRes Write(const QByteArray& text) const;

private:
    enum class State
    {
        Missing,
        Empty,
        Valid,
        Corrupt,
    };
    static State Parse(const QString& name, QDomDocument& document);
    static bool Retry(const std::function<bool()>& attempt);

    QString fileName;
    QString backupName;
};
