#pragma once

#include "base/VelRes.h"

#include <functional>

// Runs task on the global thread pool and returns its result. Meanwhile the calling thread
// processes its events, user input excepted, so that the task's log lines, queued to objects
// of this thread, reach the log while it runs and all before this returns. The task bounds its
// own duration (every wait in it has a limit). The pool needs a free thread besides the
// caller's when the caller is itself a pool task.
VelRes RunOnGlobalPool(const std::function<VelRes()>& task);
