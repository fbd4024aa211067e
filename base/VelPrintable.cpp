/*
 * Escapes control characters and line separators in two passes: the first only looks for one, and
 * a text that has any is then rebuilt character by character.
 */
#include "base/VelPrintable.h"

namespace {

bool NeedsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString VelPrintable(const QString& outsideText)
{
    bool clean = true;
    for (const QChar c : outsideText)
        clean = clean && !NeedsEscape(c.unicode());
    if (clean)
        return outsideText;
    QString text;
    text.reserve(outsideText.size() + 8);
    for (const QChar c : outsideText) {
        const char16_t u = c.unicode();
        if (!NeedsEscape(u))
            text += c;
        else if (u == '\n')
            text += QLatin1String("\\n");
        else if (u == '\r')
            text += QLatin1String("\\r");
        else if (u == '\t')
            text += QLatin1String("\\t");
        else if (u <= 0xff)
            text += QString("\\x%1").arg(uint(u), 2, 16, QChar('0'));
        else
            text += QString("\\u%1").arg(uint(u), 4, 16, QChar('0'));
    }
    return text;
}
