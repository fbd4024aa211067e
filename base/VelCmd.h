#pragma once

#include "base/VelRes.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

class QSemaphore;

// A unit of work run by a handler chain. A caller that wants to wait for it
// gives it a done semaphore (no permits), queues it and acquires the
// semaphore; the command's destructor, after execution, releases it.
class VelCmd
{
public:
    enum ThreadType
    {
        WorkerThread = 0, // run on the queue's worker thread
        MainThread = 1    // handed over to the main (event-loop) thread
    };

    VelCmd(quint32 type, qint32 threadType = WorkerThread);
    // Shares result and done with the original; the copy never owns the
    // result, so it is deleted once.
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
    QSemaphore* getDone() const { return done; }
    bool getOwnsResult() const { return ownsResult; }

    void setHandled(bool on) { handled = on; }
    // A borrowed result: the command never deletes it.
    void setResult(VelRes* res);
    void setDone(QSemaphore* sem) { done = sem; }

private:
    quint32 type;
    qint32 threadType;
    bool handled = false;
    VelRes* result = nullptr;
    bool ownsResult = false;
    QSemaphore* done = nullptr;
};

Q_DECLARE_METATYPE(VelCmd*)
