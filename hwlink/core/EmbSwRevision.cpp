/*
 * Converts the revision between register word, dotted text and two byte-sized numbers, using the
 * text helpers of HwRevision.cpp, which turn bad parts into 0.
 */
#include "hwlink/core/EmbSwRevision.h"

#include "hwlink/core/HwRevision.h"

EmbSwRevision EmbSwRevision::FromString(const QString& text)
{
    const QStringList parts = RevisionTextParts(text);
    return EmbSwRevision(quint8(RevisionTextPart(parts, 0)), quint8(RevisionTextPart(parts, 1)));
}

EmbSwRevision EmbSwRevision::FromRegister(quint32 value)
{
    return EmbSwRevision(quint8(value >> 8), quint8(value));
}

QString EmbSwRevision::ToString() const
{
    return QString("%1.%2").arg(major).arg(minor);
}
