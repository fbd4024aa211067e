#pragma once

#include <QHash>
#include <QString>

// The program-wide table of error codes and their texts (the rows of
// KsErrorCodes.h that have a text). Filled once, before the log is opened;
// afterwards every thread only reads it.
class KsErrorTable
{
public:
    // Enters every row, in order, replacing the text of a code already present.
    static void Fill(QHash<quint32, QString>& table);
    // Fills the result module's table (VelRes::ErrorTable) and the server's
    // own once, and returns the server's table.
    static const QHash<quint32, QString>& Table();
};
