#pragma once

#include <QString>

class QDomElement;
class QXmlStreamWriter;

// Attribute reading and writing of the resource model's files. A missing attribute, or one
// that is not a number of the field's width and sign, reads as 0; a missing text as empty.
namespace RmCfgXml {

quint32 UInt32(const QDomElement& element, const QString& name);
quint64 UInt64(const QDomElement& element, const QString& name);
qint32 Int32(const QDomElement& element, const QString& name);
qint16 Int16(const QDomElement& element, const QString& name);
QString Text(const QDomElement& element, const QString& name);

// The text without the characters that XML cannot carry (control characters other than tab
// and line ends, lone surrogates, U+FFFE and U+FFFF): written as they are, one of them would
// make the whole file unreadable.
QString Safe(const QString& text);
void WriteText(QXmlStreamWriter& writer, const QString& name, const QString& text);

} // namespace RmCfgXml
