#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSemaphore;
class QThread;

// The one shape of a worker thread: a named QThread with one owner that runs
// what is handed to it through its gate, one piece at a time, in the order
// given.
//
//   Start  starts the thread; what was handed to it before waits for it.
//   Open   lets Work() run once more (openings count).
//   Post   hands it a function to run in Work()'s place, in the same order.
//   Stop   sets the stop flag, opens the gate and joins the thread.
//
// What has not begun when Stop comes is dropped: an owner that needs it done
// waits for it first. Every wait is a condition-variable wait with a time
// limit that rechecks its condition. A join that takes long is logged and
// waited for further, never cut short: a terminated thread would leave its
// locks and objects behind. After each piece the thread delivers the Qt
// events posted to objects that live on it (queued calls, deferred deletes).
class VelWorker
{
public:
    explicit VelWorker(const QString& name);
    // Stops the thread. A subclass whose Work() uses members of its own stops
    // in its own destructor, before they go.
    virtual ~VelWorker();
    VelWorker(const VelWorker&) = delete;
    VelWorker& operator=(const VelWorker&) = delete;

    void Start();
    void Open(int count = 1);
    void Post(std::function<void()> fn);
    // Any thread but the worker's own, which may only set the flag.
    void Stop();

    bool IsRunning() const;
    // Objects moved onto it get their posted events between pieces of work.
    QThread* Thread() const;

protected:
    virtual void Work() {}
    // For work that waits by itself: sleeps up to `time`; false, at once,
    // when Stop has come.
    bool Pause(std::chrono::milliseconds time);
    bool Stopping() const;

private:
    class Runner;
    void Loop();
    void Join();

    std::unique_ptr<Runner> thread_;
    mutable std::mutex mutex_; // the fields below
    std::condition_variable gate_;
    std::deque<std::function<void()>> work_; // an empty function stands for Work()
    bool stop_ = false;
};

// Every wait of the workers and their owners: waits on cv until done() holds,
// at most 100 ms at a time, so that a lost wake-up costs one period. A wait
// that lasts logs every 10 s that `what` is still awaited.
template <typename Cv, typename Lock, typename Done>
void VelWaitUntil(Cv& cv, Lock& lock, Done done, const char* what)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    auto nextLog = start + seconds(10);
    while (!done()) {
        cv.wait_for(lock, milliseconds(100));
        const auto now = steady_clock::now();
        if (now >= nextLog && !done()) {
            qWarning("Still waiting for %s after %lld s", what,
                     static_cast<long long>(duration_cast<seconds>(now - start).count()));
            nextLog = now + seconds(10);
        }
    }
}

// The same for a semaphore: acquires n, waiting at most 100 ms at a time.
void VelAcquire(QSemaphore& semaphore, int n, const char* what);
