#pragma once

#include <QList>
#include <QMutex>

// The one pool of remote-file handle numbers of the process, shared by every RemoteFileIo,
// so that a number never names two open files at once, whichever client opened them.
// Invariant: used and free together hold exactly the numbers 1..n; 0 is never handed out.
class RemoteFileHandles
{
public:
    static RemoteFileHandles& Instance();

    // The earliest released number, else the next new one.
    quint32 Allocate();
    // A number that is not in use is ignored.
    void Release(quint32 handle);

private:
    RemoteFileHandles() = default;

    QMutex mutex; // guards used and free
    QList<quint32> used;
    QList<quint32> free;
};
