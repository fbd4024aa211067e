/*
 * Keeps one recursive mutex per file in a process-wide table. A lock counts itself in before it
 * waits and out after it unlocks, so an entry is deleted only when nobody holds or awaits it.
 */
#include "sdf/bus/SdfFileLock.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>

struct SdfFileLock::Entry
{
    QRecursiveMutex mutex; // a holder may take it again, e.g. a job around its operation
    int users = 0;         // holders and waiters; guarded by the registry mutex
};

namespace {

QMutex& RegistryMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

QHash<QString, SdfFileLock::Entry*>& SdfFileLock::Registry()
{
    static QHash<QString, SdfFileLock::Entry*> registry;
    return registry;
}

QString SdfFileLock::KeyOf(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a file that does not exist; the absolute path is the key
    // then.
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

SdfFileLock::SdfFileLock(const QString& fileName) : m_key(KeyOf(fileName))
{
    {
        QMutexLocker locker(&RegistryMutex());
        Entry*& entry = Registry()[m_key];
        if (!entry)
            entry = new Entry;
        ++entry->users;
        m_entry = entry;
    }
    // Waited for outside the registry mutex, so that a busy file does not hold up locks on others.
    m_entry->mutex.lock();
}

SdfFileLock::~SdfFileLock()
{
    m_entry->mutex.unlock();
    QMutexLocker locker(&RegistryMutex());
    if (--m_entry->users == 0) {
        Registry().remove(m_key);
        delete m_entry;
    }
}
