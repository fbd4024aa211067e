#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class LoggingQObject;
class QThread;

// What a worker's loop and its owner share across their two threads: where the loop stands
// (not started, running, ended) and the owner's stop request, each with bounded waits, so
// neither side polls the other.
class WorkerLoop
{
public:
    // The loop's side.
    void Enter();
    void Leave();
    bool StopRequested() const { return stop.load(); }
    // Waits up to timeout, or less when a stop is requested; true when one is.
    bool PauseUnlessStopped(std::chrono::milliseconds timeout);

    // The owner's side.
    void RequestStop();
    void ClearStop() { stop = false; }
    bool Running() const;
    // True once the loop runs or has run.
    bool WaitEntered(std::chrono::milliseconds timeout) const;
    // True once the loop is not running (also when it never ran).
    bool WaitLeft(std::chrono::milliseconds timeout) const;

private:
    enum class Phase
    {
        NotStarted,
        Running,
        Ended
    };

    mutable std::mutex mutex; // guards phase
    mutable std::condition_variable changed;
    Phase phase = Phase::NotStarted;
    std::atomic<bool> stop{false};
};

// How long an owner waits for its worker before it says that it still waits. A worker's
// thread is never killed: it may hold a pool buffer, a lock or a pending read.
constexpr std::chrono::milliseconds kWorkerStopWait{1000};

// Waits until the loop has left, calling wake (what ends the wait the loop is in) at the
// start and again after every further second, with one line to the logger once it takes
// longer than the first.
void WaitLoopLeft(WorkerLoop& loop, const std::function<void()>& wake, LoggingQObject& logger,
                  const QString& name);
// Ends the thread's event loop and joins it, with one line to the logger when that takes
// longer than a second.
void JoinWorkerThread(QThread& thread, LoggingQObject& logger);
