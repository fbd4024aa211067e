#include "common/KsErrorTable.h"

#include "base/VelRes.h"
#include "common/KsErrorCodes.h"

#include <mutex>

void KsErrorTable::Fill(QHash<quint32, QString>& table)
{
    for (const KsErrorRow& row : kKsErrorRows) {
        if (row.text != nullptr)
            table.insert(row.code, QString::fromLatin1(row.text));
    }
}

const QHash<quint32, QString>& KsErrorTable::Table()
{
    static QHash<quint32, QString> table;
    static std::once_flag once;
    // A refill would write the same texts, but no lookup on another thread
    // may ever see the hash being written: fill once.
    std::call_once(once, [] {
        Fill(VelRes::ErrorTable());
        Fill(table);
    });
    return table;
}
