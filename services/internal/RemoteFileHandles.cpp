/*
 * Hands out handle numbers under a lock, reusing released ones first.
 */
#include "services/internal/RemoteFileHandles.h"

RemoteFileHandles& RemoteFileHandles::Instance()
{
    static RemoteFileHandles handles;
    return handles;
}

quint32 RemoteFileHandles::Allocate()
{
    QMutexLocker lock(&mutex);
    // With free empty, used holds exactly 1..n, so size plus one is new.
    const quint32 handle = free.isEmpty() ? quint32(used.size() + 1) : free.takeFirst();
    used.append(handle);
    return handle;
}

void RemoteFileHandles::Release(quint32 handle)
{
    QMutexLocker lock(&mutex);
    if (used.removeOne(handle))
        free.append(handle);
}
