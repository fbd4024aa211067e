#pragma once

#include "base/VelLog.h"
#include "base/VelResEntry.h"

#include <QHash>
#include <QList>
#include <QString>

// The result of an operation: an ordered list of coded entries. No entry of
// severity Error or above means success. The entry list is allocated on the
// first append, so a successful result costs nothing.
//
// Copying deep-copies the entries. Assigning one result to another APPENDS the
// source's entries to the target (results are collected, never overwritten);
// call Clear() first to replace.
class VelRes
{
public:
    VelRes() = default;
    VelRes(const VelRes& other);
    VelRes& operator=(const VelRes& other);
    virtual ~VelRes();

    bool HasError() const;
    // Appends the table text of a non-zero code as "<text> (ERROR : 0x<8 hex digits>)", severity Error.
    void AddError(quint32 code);
    void Append(const VelRes& other);
    void Append(const VelResEntry& entry);
    // Appends an entry with a text of its own; code 0 is allowed here.
    void AddEntry(quint32 code, const QString& text, qint32 severity = VelResEntry::Error,
                  bool showDialog = false);
    void AppendErrors(const VelRes& other);
    void Clear();
    // The last entry with a non-zero code, or null.
    const VelResEntry* LastError() const;

    // Joins the texts of the not yet reported entries, one line each; of
    // repeated non-zero codes only the first entry is printed. messageType gets
    // the highest mapped type of the printed entries; showDialog is ANDed with
    // the OR of their dialog flags.
    QString ToString(QString& text, bool markReported, VelLog::MessageType* messageType = nullptr,
                     bool* showDialog = nullptr);
    QString ToString(bool markReported = false, VelLog::MessageType* messageType = nullptr,
                     bool* showDialog = nullptr);

    bool IsEmpty() const { return !entries || entries->isEmpty(); }
    int Count() const { return entries ? entries->size() : 0; }
    const VelResEntry* At(int index) const { return entries->at(index); }
    VelResEntry* At(int index) { return entries->at(index); }

    // The result module's code table, filled by the server once at start.
    static QHash<quint32, QString>& ErrorTable();
    static QString ErrorText(quint32 code);
    static VelLog::MessageType ToMessageType(qint32 severity);

private:
    QList<VelResEntry*>* entries = nullptr;
};

// A result that also carries a value. Assignment replaces the value and
// appends the source's entries, like VelRes.
template <typename T> class VelResV : public VelRes
{
public:
    VelResV() : value() {}
    explicit VelResV(const T& value) : value(value) {}
    VelResV(const VelRes& res) : VelRes(res), value() {}
    VelResV(const VelResV& other) : VelRes(other), value(other.value) {}
    VelResV& operator=(const VelResV& other)
    {
        if (this != &other) {
            VelRes::operator=(other);
            value = other.value;
        }
        return *this;
    }
    VelResV& operator=(const VelRes& other)
    {
        VelRes::operator=(other);
        return *this;
    }

    T getValue() const { return value; }
    void setValue(const T& v) { value = v; }

private:
    T value;
};
