/*
 * Converts a firmware revision between register word, dotted text and its number fields, and
 * orders revisions. RevisionTextParts cuts the text and RevisionTextPart reads one piece, so
 * FromString has no failure path.
 */
#include "hwlink/core/HwRevision.h"

#include <tuple>

quint64 RevisionTextPart(const QStringList& parts, int index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const quint64 value = parts.at(index).toULongLong(&ok, 10);
    return ok ? value : 0;
}

QStringList RevisionTextParts(const QString& text)
{
    return text.split('.', Qt::SkipEmptyParts);
}

HwRevision HwRevision::FromString(const QString& text)
{
    const QStringList parts = RevisionTextParts(text);
    return HwRevision(quint8(RevisionTextPart(parts, 0)), quint8(RevisionTextPart(parts, 1)),
                      quint16(RevisionTextPart(parts, 2)));
}

HwRevision HwRevision::FromRegister(quint32 value)
{
    // The quint8 casts cut off the higher fields: 0x01028003 gives major 1, minor 2, patch 3 and
    // golden true.
    return HwRevision(quint8(value >> 24), quint8(value >> 16), quint16(value & 0x7FFF),
                      (value & 0x8000) != 0);
}

QString HwRevision::ToString() const
{
    return QString("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

bool HwRevision::operator<(const HwRevision& other) const
{
    return std::tie(major, minor, patch) < std::tie(other.major, other.minor, other.patch);
}
