/*
 * Renders a memory configuration as text and sums its sizes, leaving it unchanged.
 */
#include "resmgmt/RmMemConfig.h"

void AppendMemConfigText(QString& text, const QString& heading, const RmMemConfig& config)
{
    // An empty configuration still gets its heading.
    text += QString("%1 : \n").arg(heading);
    for (auto it = config.constBegin(); it != config.constEnd(); ++it)
        text += QString("cu %1 -> size %2\n").arg(it.key()).arg(it.value());
}

quint64 MemConfigTotal(const RmMemConfig& config)
{
    quint64 total = 0;
    for (quint32 size : config)
        total += size;
    return total;
}
