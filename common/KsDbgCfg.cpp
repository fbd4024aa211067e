/*
 * Reads small text files beside the executable and turns them into typed settings. A time-out goes
 * from file to map to number and is then kept in an atomic of its own, while a switch goes through
 * the map again on each call. The embedded-software switch bypasses the map and scans its file
 * with looser line rules but a stricter comparison of the value.
 */
#include "common/KsDbgCfg.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>

namespace {

QString ExeFolderFile(const QString& fileName)
{
    // Qt knows this folder only once the QCoreApplication object exists, so settings must not be
    // read before that.
    return QCoreApplication::applicationDirPath() + "/" + fileName;
}

// 0 while unread; a usable time-out is never 0.
quint32 CachedTimeout(std::atomic<quint32>& cache, const QString& key, quint32 defaultMs)
{
    // Threads that find 0 at the same time each read the file, and the last store stays.
    const quint32 cached = cache.load();
    if (cached != 0) {
        return cached;
    }
    bool valid = false;
    const KsDbgCfgMap map = ReadDbgCfg("KsDbgCfg.ini");
    QString unused;
    const quint32 ms = KsDbgCfg::TimeoutFromMap(map, key, defaultMs, &valid);
    // An absent key is final, so its default is cached. With "PciTimeoutInMs = abc" the key is
    // found but not valid: 3000 is returned and the cache stays 0.
    if (valid || !GetDbgCfgValue(map, key, unused)) {
        cache.store(ms);
    }
    return ms;
}

std::atomic<quint32> pciTimeout{0};
std::atomic<quint32> usbTimeout{0};

} // namespace

KsDbgCfgMap ReadDbgCfg(const QString& fileName)
{
    return ReadDbgCfgFile(ExeFolderFile(fileName));
}

KsDbgCfgMap ReadDbgCfgFile(const QString& path)
{
    KsDbgCfgMap map;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return map;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const QStringList parts = line.split(' ', Qt::KeepEmptyParts);
        // "A = 5" gives three parts and is taken; "A=5" gives one and "A = 5 6" four, so both are
        // skipped.
        if (parts.size() != 3 || parts.at(1) != "=") {
            continue;
        }
        // The last part still carries the line end, which trimming removes. A repeated key keeps
        // its last value.
        map.insert(parts.at(0).trimmed(), parts.at(2).trimmed());
    }
    return map;
}

bool GetDbgCfgValue(const KsDbgCfgMap& map, const QString& key, QString& value)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd()) {
        return false;
    }
    // Written only on success; for a missing key the caller's string stays as it was.
    value = it.value();
    return true;
}

quint32 KsDbgCfg::TimeoutFromMap(const KsDbgCfgMap& map, const QString& key, quint32 defaultMs, bool* valid)
{
    QString text;
    bool ok = false;
    quint32 ms = 0;
    if (GetDbgCfgValue(map, key, text)) {
        ms = text.toUInt(&ok, 10);
    }
    // Text such as "-5", "2.5" or a number above 4294967295 fails the conversion. Zero converts
    // but is refused here, because the cache uses it as its unread mark.
    ok = ok && ms != 0;
    if (valid) {
        *valid = ok;
    }
    return ok ? ms : defaultMs;
}

bool KsDbgCfg::SwitchFromMap(const KsDbgCfgMap& map, const QString& key)
{
    QString text;
    // An absent key and any other word, "1" or "yes" included, both mean off.
    return GetDbgCfgValue(map, key, text) && text.compare("true", Qt::CaseInsensitive) == 0;
}

quint32 KsDbgCfg::PciTimeoutInMs()
{
    return CachedTimeout(pciTimeout, "PciTimeoutInMs", DefaultPciTimeoutInMs);
}

quint32 KsDbgCfg::UsbTimeoutInMs()
{
    return CachedTimeout(usbTimeout, "UsbTimeoutInMs", DefaultUsbTimeoutInMs);
}

bool KsDbgCfg::BypassEncoding()
{
    return SwitchFromMap(ReadDbgCfg("KsDbgCfg.ini"), "BypassEncoding");
}

bool KsDbgCfg::ForceIpValid()
{
    return SwitchFromMap(ReadDbgCfg("KsDbgCfg.ini"), "ForceIpValid");
}

bool KsDbgCfg::EmbSwIntfStartTimeoutDisable()
{
    return ReadEmbSwIntfStartTimeoutDisable(ExeFolderFile("DbgCfg.ini"));
}

bool KsDbgCfg::ReadEmbSwIntfStartTimeoutDisable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool on = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        // The name may stand anywhere in the line, so a longer word containing it matches too.
        if (!line.contains("EmbSwIntfStartTimeoutDisable")) {
            continue;
        }
        const QStringList parts = line.split(' ', Qt::KeepEmptyParts);
        // Words after the third are ignored and the second is not compared. A matching line with
        // fewer parts leaves the earlier result, and otherwise the last matching line decides.
        if (parts.size() >= 3) {
            // Unlike SwitchFromMap, this comparison is case-sensitive: "True" means off.
            on = parts.at(2).trimmed() == "true";
        }
    }
    return on;
}
