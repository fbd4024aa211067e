#pragma once

#include <QThread>

// Ends a stage thread's event loop and joins it. A thread that has not ended
// after the first second is waited for further rather than terminated: it may
// hold a pool object or a lock, and killing it would leave them behind.
void StopStageThread(QThread& thread, int code = 0);

// Sleep between polls of a stage's state.
void StagePollSleep();
