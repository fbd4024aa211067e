#pragma once

#include <QString>
#include <QtGlobal>

// The revision of a board's embedded software, written "major.minor". Register 0x0C holds
//   bits 15-8 major   bits 7-0 minor   (bits 31-16 ignored)
class EmbSwRevision
{
public:
    static constexpr quint32 kRegister = 0x0C;

    EmbSwRevision() = default;
    EmbSwRevision(quint8 major, quint8 minor) : major(major), minor(minor) {}

    static EmbSwRevision FromString(const QString& text);
    static EmbSwRevision FromRegister(quint32 value);
    QString ToString() const;

    bool operator==(const EmbSwRevision& other) const { return major == other.major && minor == other.minor; }
    bool operator!=(const EmbSwRevision& other) const { return !(*this == other); }

    quint8 getMajor() const { return major; }
    quint8 getMinor() const { return minor; }

private:
    quint8 major = 0;
    quint8 minor = 0;
};
