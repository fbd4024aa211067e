#pragma once

#include <QMap>
#include <QString>

// Optional debug settings next to the executable. "KsDbgCfg.ini" holds lines
// "<key> = <value>" (single blanks around "="); anything else is ignored. A
// missing or unreadable file means every setting keeps its default.
using KsDbgCfgMap = QMap<QString, QString>;

// The settings of the file of that name in the executable's folder.
KsDbgCfgMap ReadDbgCfg(const QString& fileName);
// The settings of the file at that path.
KsDbgCfgMap ReadDbgCfgFile(const QString& path);
bool GetDbgCfgValue(const KsDbgCfgMap& map, const QString& key, QString& value);

class KsDbgCfg
{
public:
    static constexpr quint32 DefaultPciTimeoutInMs = 3000;
    static constexpr quint32 DefaultUsbTimeoutInMs = 100;

    // Reply time-outs, read on first use and kept for the life of the process.
    // A value that is no positive decimal number keeps the default for that
    // use and leaves the setting unread, so a later use reads the file again.
    static quint32 PciTimeoutInMs();
    static quint32 UsbTimeoutInMs();
    // Switches, read anew on every call: "true" in any letter case means on.
    static bool BypassEncoding();
    static bool ForceIpValid();
    // Lives in "DbgCfg.ini", read anew on every call.
    static bool EmbSwIntfStartTimeoutDisable();

    // The time-out that a settings map gives; valid tells whether the map held
    // a usable value (false: absent or malformed, and the default is returned).
    static quint32 TimeoutFromMap(const KsDbgCfgMap& map, const QString& key, quint32 defaultMs, bool* valid);
    static bool SwitchFromMap(const KsDbgCfgMap& map, const QString& key);
    static bool ReadEmbSwIntfStartTimeoutDisable(const QString& path);
};
