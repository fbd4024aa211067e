#include "startup/KsPoolTask.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

VelRes RunOnGlobalPool(const std::function<VelRes()>& task)
{
    QFutureWatcher<VelRes> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // The finished signal is posted to this thread after everything the task queued here, also
    // when the task is over before the watcher is set.
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), task));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return watcher.result();
}
