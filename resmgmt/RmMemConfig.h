#pragma once

#include <QMap>
#include <QString>

// A memory configuration: capture-unit uuid to its memory size in MB, in ascending uuid order.
using RmMemConfig = QMap<quint32, quint32>;

// Appends "<heading> : \n" and one "cu <uuid> -> size <MB>\n" per entry.
void AppendMemConfigText(QString& text, const QString& heading, const RmMemConfig& config);
// The sum of the sizes, in 64 bits so that it cannot wrap.
quint64 MemConfigTotal(const RmMemConfig& config);
