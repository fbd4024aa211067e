/*
 * Reads the ports of a server from "name=port" text and writes them back in the same form. Apply
 * works pair by pair through ParsePort and stops at the first error.
 */
#include "server/KsPorts.h"

#include <QStringList>

namespace {

// A decimal port of 1 to 65535, digits only.
bool ParsePort(const QString& text, quint16& port)
{
    // Five digits at most keep the conversion below from overflowing; 99999 still gets through
    // here and is refused by the range check.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const uint value = text.toUInt();
    if (value == 0 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

} // namespace

bool KsPorts::Apply(const QString& text, QString& error)
{
    // Changes go to a copy that replaces this object only after the last pair, so an error in a
    // later pair leaves no earlier one applied.
    KsPorts ports = *this;
    // Empty parts are skipped, so a trailing comma is harmless, but text of commas alone is an
    // error.
    const QStringList pairs = text.split(',', Qt::SkipEmptyParts);
    if (pairs.isEmpty()) {
        error = QString("%1 names no port.").arg(kTestEnvironment);
        return false;
    }
    for (const QString& pair : pairs) {
        const QString trimmed = pair.trimmed();
        const int equals = trimmed.indexOf('=');
        const QString name = trimmed.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : trimmed.mid(equals + 1).trimmed();
        auto bad = [&](const QString& what) {
            error = QString("%1: %2 in '%3'.").arg(kTestEnvironment, what, trimmed);
            return false;
        };
        if (equals < 0)
            return bad("no '=' between name and port");
        quint16* single = nullptr;
        if (name == QLatin1String("management"))
            single = &ports.management;
        else if (name == QLatin1String("discovery"))
            single = &ports.discovery;
        else if (name == QLatin1String("discoveryreply"))
            single = &ports.discoveryReply;
        else if (name == QLatin1String("netsettings"))
            single = &ports.netSettings;
        // When a name is repeated, the later pair wins.
        if (single) {
            if (!ParsePort(value, *single))
                return bad("not a port of 1 to 65535");
            continue;
        }
        if (name != QLatin1String("capture"))
            return bad("an unknown name");
        const int dash = value.indexOf('-');
        quint16 first = 0;
        quint16 last = 0;
        // The parts around the dash are not trimmed, so "6001-7000" is read but "6001 - 7000" is
        // refused.
        if (!ParsePort(dash < 0 ? value : value.left(dash), first))
            return bad("not a port of 1 to 65535");
        if (dash < 0) {
            // The program's range spans 7023 - 6001 = 1022, so "8000" gives 8000 to 9022, while
            // "65000" is capped at 65535.
            last = quint16(qMin<uint>(65535, uint(first) + (kLastCapture - kFirstCapture)));
        } else if (!ParsePort(value.mid(dash + 1), last)) {
            return bad("not a port of 1 to 65535");
        } else if (last < first) {
            return bad("a last capture port below the first");
        }
        ports.firstCapture = first;
        ports.lastCapture = last;
    }
    *this = ports;
    return true;
}

QString KsPorts::ToText() const
{
    // The capture range is written with both ends, so reading it back does not depend on the
    // default length.
    return QString("management=%1,capture=%2-%3,discovery=%4,discoveryreply=%5,netsettings=%6")
        .arg(management)
        .arg(firstCapture)
        .arg(lastCapture)
        .arg(discovery)
        .arg(discoveryReply)
        .arg(netSettings);
}

bool KsPorts::operator==(const KsPorts& other) const
{
    return management == other.management && firstCapture == other.firstCapture &&
           lastCapture == other.lastCapture && discovery == other.discovery &&
           discoveryReply == other.discoveryReply && netSettings == other.netSettings;
}
