#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A pause between steps that its owner can end early from any thread: a delay before a task,
// the pause between rounds of a detection, a board's pace between register reads. A
// condition-variable wait with a time limit. Once stopped it stays stopped: the pause under
// way and every later one end at once. (A worker thread pauses through VelWorker::Pause,
// which its own Stop ends.)
class VelPause
{
public:
    // Waits up to time; false, at once, when Stop has come (before or during the wait).
    bool Wait(std::chrono::milliseconds time);
    // Any thread.
    void Stop();
    bool Stopped() const;

private:
    mutable std::mutex mutex_; // stopped_
    std::condition_variable woken_;
    bool stopped_ = false;
};
