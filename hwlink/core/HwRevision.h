#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The revision of a board's FPGA firmware, written "major.minor.patch". Register 0x10 holds
//   bits 31-24 major   bits 23-16 minor   bit 15 golden   bits 14-0 patch
// A golden board runs its fall-back image; the flag takes no part in comparisons.
class HwRevision
{
public:
    static constexpr quint32 kRegister = 0x10;

    HwRevision() = default;
    HwRevision(quint8 major, quint8 minor, quint16 patch, bool golden = false)
        : major(major), minor(minor), patch(patch), golden(golden)
    {
    }

    // Never fails: missing or malformed parts read as 0, numbers keep their low bits.
    static HwRevision FromString(const QString& text);
    static HwRevision FromRegister(quint32 value);
    QString ToString() const;

    bool operator<(const HwRevision& other) const;

    quint8 getMajor() const { return major; }
    quint8 getMinor() const { return minor; }
    quint16 getPatch() const { return patch; }
    bool isGolden() const { return golden; }

private:
    quint8 major = 0;
    quint8 minor = 0;
    quint16 patch = 0;
    bool golden = false;
};

// Part index of a dotted revision text ("1..5" has the parts 1 and 5) as a number: 0 when
// absent or not an unsigned decimal number.
quint64 RevisionTextPart(const QStringList& parts, int index);
QStringList RevisionTextParts(const QString& text);
