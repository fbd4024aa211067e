/*
 * Runs queued functions one by one on a thread of its own, with mutex_ guarding the queue and the
 * stop flag. Start launches Loop through Runner, Open and Post append to the queue and signal
 * gate_, and Loop takes the front piece and runs it unlocked. Stop raises the flag and joins;
 * after a Stop from the worker itself, the join is left to the next Start or to a Stop from
 * another thread.
 */
#include "base/VelWorker.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

class VelWorker::Runner : public QThread
{
public:
    explicit Runner(VelWorker* owner) : owner_(owner) {}

protected:
    void run() override { owner_->Loop(); }

private:
    VelWorker* owner_;
};

VelWorker::VelWorker(const QString& name) : thread_(std::make_unique<Runner>(this))
{
    // Qt names the system thread after the object when it starts.
    thread_->setObjectName(name);
}

VelWorker::~VelWorker()
{
    Stop();
}

void VelWorker::Start()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (thread_->isRunning()) {
        if (!stop_)
            return;
        // A run that a Stop from its own thread ended is still on its way out.
        lock.unlock();
        // The mutex must be free during the join, since Loop takes it again before it can see the
        // stop flag and leave.
        Join();
        lock.lock();
    }
    stop_ = false;
    thread_->start(QThread::InheritPriority);
}

void VelWorker::Open(int count)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i)
            work_.emplace_back();
    }
    gate_.notify_one();
}

void VelWorker::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(fn));
    }
    gate_.notify_one();
}

void VelWorker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Wakes an idle Loop and a Pause alike, as both wait on gate_.
    gate_.notify_all();
    if (QThread::currentThread() == thread_.get())
        return;
    Join();
    std::lock_guard<std::mutex> lock(mutex_);
    work_.clear();
}

void VelWorker::Join()
{
    // A thread that was never started counts as ended, so wait returns true at once.
    for (int waited = 1; !thread_->wait(1000); ++waited)
        qWarning("Worker thread %s has not ended after %d s; still waiting",
                 qPrintable(thread_->objectName()), waited);
}

bool VelWorker::IsRunning() const
{
    return thread_->isRunning();
}

QThread* VelWorker::Thread() const
{
    return thread_.get();
}

bool VelWorker::Pause(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // New work signals gate_ too; the condition sends Pause back to sleep, and the piece stays
    // queued for Loop.
    gate_.wait_for(lock, time, [this] { return stop_; });
    return !stop_;
}

bool VelWorker::Stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void VelWorker::Loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An idle worker waits here as long as it is idle, a slice at a time.
        while (!stop_ && work_.empty())
            gate_.wait_for(lock, std::chrono::milliseconds(100));
        if (stop_)
            break;
        std::function<void()> fn = std::move(work_.front());
        work_.pop_front();
        // The piece runs without the mutex, so it may itself call Post, Pause or Stop without a
        // deadlock.
        lock.unlock();
        if (fn)
            fn();
        else
            Work();
        // No Qt event loop runs here, so posted events are delivered by hand; deferred deletes are
        // asked for by type.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        lock.lock();
    }
}

void VelAcquire(QSemaphore& semaphore, int n, const char* what)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    auto nextLog = start + seconds(10);
    // tryAcquire takes all n or none, so a timed-out try leaves nothing to give back.
    while (!semaphore.tryAcquire(n, 100)) {
        const auto now = steady_clock::now();
        if (now >= nextLog) {
            qWarning("Still waiting for %s after %lld s", what,
                     static_cast<long long>(duration_cast<seconds>(now - start).count()));
            nextLog = now + seconds(10);
        }
    }
}
