#include "services/KsUserAccountsFile.h"
#include "base/VelDurable.h"
#include "common/KsErrorCodes.h"

#include <QDateTime>
#include <QFile>

#include <thread>

namespace {

// The whole of from as the content of to, on the disk before it takes the name.
bool CopyWhole(const QString& from, const QString& to)
{
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return file.error() == QFileDevice::NoError &&
           VelDurable::WriteWhole(to, bytes) == VelDurable::WriteResult::Written;
}

} // namespace

KsUserAccountsFile::KsUserAccountsFile(const QString& fileName)
    : fileName(fileName), backupName(QString("%1.bak").arg(fileName))
{
}

bool KsUserAccountsFile::Retry(const std::function<bool()>& attempt)
{
    for (int i = 0; i < kAttempts; ++i) {
        if (attempt())
            return true;
        // Gives a virus scanner or an indexer that holds the file a moment to let go. A fixed
        // back-off on the caller's thread, not a poll: no stop waits on it, and none may cut
        // it short, for the attempts are what keeps the accounts.
        if (i + 1 < kAttempts)
            std::this_thread::sleep_for(kRetryPause);
    }
    return false;
}

KsUserAccountsFile::State KsUserAccountsFile::Parse(const QString& name, QDomDocument& document)
{
    QFile file(name);
    if (!file.exists())
        return State::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return State::Corrupt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return State::Corrupt;
    if (bytes.trimmed().isEmpty())
        return State::Empty;
    QDomDocument parsed;
    if (!parsed.setContent(bytes) || parsed.documentElement().isNull())
        return State::Corrupt;
    // XML of some other kind: neither the accounts' document type nor their root.
    if (parsed.doctype().name() != QLatin1String(kDocumentType) &&
        parsed.documentElement().tagName() != QLatin1String("Root"))
        return State::Corrupt;
    document = parsed;
    return State::Valid;
}

VelRes KsUserAccountsFile::Read(QDomDocument& document, Source& source) const
{
    VelRes res;
    source = Source::None;
    const State main = Parse(fileName, document);
    if (main == State::Valid) {
        source = Source::File;
        return res;
    }
    QDomDocument backup;
    const State copy = Parse(backupName, backup);
    if (copy == State::Valid) {
        // A write that ended half-way (or a restore that did) leaves the previous content
        // in the backup only. What the file held instead is kept, not overwritten.
        if (main == State::Corrupt) {
            res.Append(KeepAside());
            if (res.HasError())
                return res;
        }
        const bool restored = Retry([this] { return CopyWhole(backupName, fileName); });
        document = backup;
        source = Source::Backup;
        res.AddEntry(0,
                     QString("User account file %1 was missing or unreadable; its backup was used%2.")
                         .arg(fileName, restored ? QString(" and put back in its place") : QString()),
                     VelResEntry::Warning);
        return res;
    }
    if (copy == State::Missing && (main == State::Missing || main == State::Empty))
        return res;
    res.AddError(KsErr::AcctFileOpenReadFailed);
    res.AddEntry(0,
                 QString("User account file %1 cannot be read and has no usable backup. The accounts "
                         "are not replaced by a default account: repair or remove the file.")
                     .arg(fileName),
                 VelResEntry::Error);
    return res;
}

VelRes KsUserAccountsFile::KeepAside() const
{
    VelRes res;
    const QString aside = QString("%1.unreadable-%2")
                              .arg(fileName, QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss-zzz"));
    if (!QFile::rename(fileName, aside)) {
        res.AddError(KsErr::AcctFileOpenReadFailed);
        res.AddEntry(0,
                     QString("User account file %1 cannot be read, nor be moved aside as %2: it is left as "
                             "it is and no account is saved over it.")
                         .arg(fileName, aside),
                     VelResEntry::Error);
        return res;
    }
    res.AddEntry(0, QString("User account file %1 cannot be read; it was kept as %2.").arg(fileName, aside),
                 VelResEntry::Warning);
    return res;
}

VelRes KsUserAccountsFile::Write(const QByteArray& text) const
{
    VelRes res;
    if (QFile::exists(fileName)) {
        // Not reported: without a backup the write below still protects the old content.
        Retry([this] { return CopyWhole(fileName, backupName); });
    }

    // The new content replaces the file in one rename, so no reader (and no crash, nor a lost
    // machine) ever meets a half-written file.
    const bool written = Retry(
        [this, &text] { return VelDurable::WriteWhole(fileName, text) == VelDurable::WriteResult::Written; });
    if (!written) {
        res.AddError(KsErr::AcctFileOpenWriteFailed);
        if (!QFile::exists(fileName) && QFile::exists(backupName)) {
            if (!Retry([this] { return CopyWhole(backupName, fileName); }))
                res.AddError(KsErr::AcctBackupRestoreFailed);
        }
    }

    // The backup stays when the file had to be restored and could not be: it is then the
    // only copy of the accounts.
    if (QFile::exists(backupName) && QFile::exists(fileName)) {
        if (!Retry([this] { return QFile::remove(backupName); }))
            res.AddEntry(KsErr::AcctBackupDeleteFailed,
                         QString("%1 (ERROR : 0x%2)")
                             .arg(VelRes::ErrorText(KsErr::AcctBackupDeleteFailed))
                             .arg(KsErr::AcctBackupDeleteFailed, 8, 16, QChar('0')),
                         VelResEntry::Warning);
    }
    return res;
}
