#pragma once

#include <QString>

#include <string>

// A text of a reply: cut at its first NUL character, as the clients read it.
inline std::string CText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData());
}
