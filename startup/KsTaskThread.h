#pragma once

#include "base/VelRes.h"

#include <QString>

#include <functional>

// Runs task on a thread of its own, named name, and returns its result. Meanwhile the calling
// thread processes its events, user input excepted, so that the task's log lines, queued to
// objects of this thread, reach the log while it runs and all before this returns. The task
// bounds its own duration (every wait in it has a limit).
//
// Not a task of the global thread pool: the box start-up that calls this is itself one, and
// a pool with no thread to spare (one CPU) would never start the task it waits for.
VelRes RunOnOwnThread(const QString& name, const std::function<VelRes()>& task);
