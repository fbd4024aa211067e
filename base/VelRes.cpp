/*
 * Collects coded entries in a heap list and turns them into message text. Both Append overloads
 * store copies of their own, which Clear and the destructor delete, so results never share an
 * entry. ToString walks the list in order, folds repeated codes and can mark what it printed, so
 * that a later call gives only what has come since.
 */
#include "base/VelRes.h"

VelRes::VelRes(const VelRes& other)
{
    Append(other);
}

VelRes& VelRes::operator=(const VelRes& other)
{
    // Assigning a result to itself must change nothing, whereas Append would double its entries.
    if (this != &other) {
        Append(other);
    }
    return *this;
}

VelRes::~VelRes()
{
    Clear();
}

bool VelRes::HasError() const
{
    if (!entries) {
        return false;
    }
    for (const VelResEntry* e : *entries) {
        // Severities compare by number: Warning is 3 and Error 4, so a result with warnings alone
        // still counts as success.
        if (e->getSeverity() > VelResEntry::Warning) {
            return true;
        }
    }
    return false;
}

void VelRes::AddError(quint32 code)
{
    // Code 0 adds nothing, so a caller may pass a return code without testing it first.
    if (code == 0) {
        return;
    }
    // Code 31 ends in "(ERROR : 0x0000001f)": eight digits, zero-padded, in lower case.
    const QString text = QString("%1 (ERROR : 0x%2)").arg(ErrorText(code)).arg(code, 8, 16, QChar('0'));
    Append(VelResEntry(code, text, VelResEntry::Error, false, false));
}

void VelRes::Append(const VelRes& other)
{
    if (!other.entries || other.entries->isEmpty()) {
        return;
    }
    // Copy first: other may be this very result.
    QList<VelResEntry*> copies;
    for (const VelResEntry* e : *other.entries) {
        copies.append(new VelResEntry(*e));
    }
    if (!entries) {
        entries = new QList<VelResEntry*>;
    }
    entries->append(copies);
}

void VelRes::Append(const VelResEntry& entry)
{
    if (!entries) {
        entries = new QList<VelResEntry*>;
    }
    entries->append(new VelResEntry(entry));
}

void VelRes::AddEntry(quint32 code, const QString& text, qint32 severity, bool showDialog)
{
    Append(VelResEntry(code, text, severity, false, showDialog));
}

void VelRes::AppendErrors(const VelRes& other)
{
    // All or nothing: one error in other brings its warnings and plain messages along too.
    if (other.HasError()) {
        Append(other);
    }
}

void VelRes::Clear()
{
    if (!entries) {
        return;
    }
    qDeleteAll(*entries);
    delete entries;
    entries = nullptr;
}

const VelResEntry* VelRes::LastError() const
{
    if (!entries) {
        return nullptr;
    }
    // The search runs from the back and ignores severity, so a warning with a code is found as
    // well.
    for (int i = entries->size() - 1; i >= 0; --i) {
        if (entries->at(i)->getCode() != 0) {
            return entries->at(i);
        }
    }
    return nullptr;
}

QString VelRes::ToString(QString& text, bool markReported, VelLog::MessageType* messageType, bool* showDialog)
{
    text.clear();
    QList<quint32> printedCodes;
    int maxType = VelLog::Info;
    bool dialog = false;
    if (entries) {
        // Unreported entries with the codes 5, 0, 5, 0 give three lines: the second 5 is folded,
        // both zeros are printed.
        for (VelResEntry* e : *entries) {
            if (e->getReported()) {
                // An earlier ToString printed this code: its later duplicates
                // stay folded into it.
                if (e->getCode() != 0 && !printedCodes.contains(e->getCode())) {
                    printedCodes.append(e->getCode());
                }
                continue;
            }
            // Entries without a code are all distinct messages; only a
            // repeated real code is folded into its first entry.
            if (e->getCode() != 0 && printedCodes.contains(e->getCode())) {
                continue;
            }
            if (!text.isEmpty()) {
                text += "\n";
            }
            text += e->getText();
            maxType = qMax(maxType, static_cast<int>(ToMessageType(e->getSeverity())));
            dialog = dialog || e->getShowDialog();
            if (markReported) {
                e->setReported(true);
            }
            if (e->getCode() != 0) {
                printedCodes.append(e->getCode());
            }
        }
    }
    // With nothing printed, the type becomes Info.
    if (messageType) {
        *messageType = static_cast<VelLog::MessageType>(maxType);
    }
    // The caller sets *showDialog to true beforehand to learn whether a printed entry wants a
    // dialog; false stays false.
    if (showDialog) {
        *showDialog = *showDialog && dialog;
    }
    return text;
}

QString VelRes::ToString(bool markReported, VelLog::MessageType* messageType, bool* showDialog)
{
    QString text;
    return ToString(text, markReported, messageType, showDialog);
}

QHash<quint32, QString>& VelRes::ErrorTable()
{
    static QHash<quint32, QString> table;
    return table;
}

QString VelRes::ErrorText(quint32 code)
{
    // Read through a const reference: lookups run on many threads at once and
    // must never detach the shared table.
    const QHash<quint32, QString>& table = ErrorTable();
    const auto it = table.constFind(code);
    return it == table.constEnd() ? QStringLiteral("Unkown error.") : it.value();
}

VelLog::MessageType VelRes::ToMessageType(qint32 severity)
{
    switch (severity) {
    case VelResEntry::Debug:
        return VelLog::Debug;
    case VelResEntry::Warning:
        return VelLog::Warning;
    case VelResEntry::Error:
        return VelLog::Error;
    case VelResEntry::Crititcal:
        return VelLog::CriticalError;
    // None, Logging and unknown numbers come out as Info.
    default:
        return VelLog::Info;
    }
}
