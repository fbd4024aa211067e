#include "startup/KsTaskThread.h"

#include <QEventLoop>
#include <QThread>

#include <memory>

VelRes RunOnOwnThread(const QString& name, const std::function<VelRes()>& task)
{
    VelRes result;
    // Written by the thread, read here once it has finished.
    std::unique_ptr<QThread> thread(QThread::create([&result, &task] { result = task(); }));
    thread->setObjectName(name);
    QEventLoop loop;
    // Queued to this thread after everything the task queued here, also when the task is over
    // before the loop runs.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return result;
}
