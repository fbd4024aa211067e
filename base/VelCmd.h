#pragma once

#include "base/VelRes.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <future>
#include <memory>
#include <mutex>

// A unit of work run by a handler chain. A caller that wants to wait for it arms it (Await),
// hands it over and waits on the future; whoever ends the command (End, the queue that ran it)
// destroys it and then makes the future ready. A command destroyed without End (dropped,
// never run) breaks the promise once no copy holds it any more, which makes the future ready
// as well: no caller waits for a command that is gone.
class VelCmd
{
public:
    enum ThreadType
    {
        WorkerThread = 0, // run on the queue's worker thread
        MainThread = 1    // handed over to the main (event-loop) thread
    };

    VelCmd(quint32 type, qint32 threadType = WorkerThread);
    // Shares result and wait with the original; the copy never owns the result, so it is
    // deleted once, and the caller is told once, by whichever of the two ends first (a command
    // that must not tell it lets go of the wait with DropWait).
    VelCmd(const VelCmd& other);
    // A new command of another type that inherits only the handled flag.
    VelCmd(const VelCmd& other, quint32 type, qint32 threadType);
    VelCmd& operator=(const VelCmd&) = delete;
    virtual ~VelCmd();

    // Appends one "name : value" line per field and an empty line.
    virtual void ToString(QString& text) const;

    // Keeps the entries of a result that holds an error; a result of warnings
    // only leaves an empty result of the command's own.
    void AddResult(const VelRes& res);

    quint32 getType() const { return type; }
    qint32 getThreadType() const { return threadType; }
    bool isHandled() const { return handled; }
    bool getHandled() const { return handled; }
    VelRes* getResult() const { return result; }
    bool getOwnsResult() const { return ownsResult; }

    void setHandled(bool on) { handled = on; }
    // A borrowed result: the command never deletes it.
    void setResult(VelRes* res);

    // Arms the command for a caller that waits for it. waiter names the caller (any address
    // of its own), so that a queue can tell the commands of one caller (getWaiter).
    std::future<void> Await(const void* waiter);
    const void* getWaiter() const { return waiter; }
    bool isAwaited() const { return wait != nullptr; }
    // This command no longer tells the waiting caller (a copy that goes on does).
    void DropWait();
    // Destroys the command, then tells its waiting caller that it has ended.
    static void End(std::unique_ptr<VelCmd> cmd);

private:
    // The waiting caller's side, shared by a command and its copies: told once.
    struct Wait
    {
        std::promise<void> ended;
        std::once_flag told;
        void Tell();
    };

    quint32 type;
    qint32 threadType;
    bool handled = false;
    VelRes* result = nullptr;
    bool ownsResult = false;
    std::shared_ptr<Wait> wait;
    const void* waiter = nullptr;
};

Q_DECLARE_METATYPE(VelCmd*)
