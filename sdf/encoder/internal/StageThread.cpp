/*
 * Joins a stage thread in two waits, the first bounded so that a slow exit is logged with the
 * thread's name.
 */
#include "sdf/encoder/internal/StageThread.h"

#include <QtGlobal>

void StopStageThread(QThread& thread, int code)
{
    if (!thread.isRunning())
        return;
    thread.exit(code);
    if (!thread.wait(1000)) {
        qWarning("Encoder stage thread %s did not end within 1000 ms; still waiting",
                 qPrintable(thread.objectName()));
        thread.wait();
    }
}

void StagePollSleep()
{
    QThread::usleep(1);
}
