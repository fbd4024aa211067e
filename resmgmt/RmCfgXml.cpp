/*
 * Reads numbers and texts from XML attributes and writes texts that an XML file can carry. The
 * readers use Qt's conversions without asking for their success flag, because the 0 of a failed
 * conversion is the wanted default.
 */
#include "resmgmt/RmCfgXml.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace RmCfgXml {

quint32 UInt32(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toUInt();
}

quint64 UInt64(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toULongLong();
}

qint32 Int32(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toInt();
}

qint16 Int16(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toShort();
}

QString Text(const QDomElement& element, const QString& name)
{
    return element.attribute(name);
}

QString Safe(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is kept whole, and ++i steps over its second half. A high surrogate at the
        // very end, or before anything but a low one, falls through and is dropped below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe.append(c);
            safe.append(text.at(++i));
            continue;
        }
        const ushort u = c.unicode();
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            continue;
        safe.append(c);
    }
    return safe;
}

void WriteText(QXmlStreamWriter& writer, const QString& name, const QString& text)
{
    writer.writeAttribute(name, Safe(text));
}

} // namespace RmCfgXml
