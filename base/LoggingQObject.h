#pragma once

#include "base/VelLog.h"
#include "base/VelRes.h"

#include <QObject>
#include <QString>

// Base of every component that logs. Given a parent, the component's Log signal is forwarded
// to the parent's Log signal, so messages climb the object tree up to the server, which owns
// the one VelLog: a component's owner gives it a parent instead of connecting its Log.
//
// A parent that lives on another thread than the one constructing the component (the server,
// for a start-up run on the thread pool) gets the component's messages but does not own it:
// Qt cannot make it a child there, and the creator deletes the component itself.
class LoggingQObject : public QObject
{
    Q_OBJECT

public:
    explicit LoggingQObject(QObject* parent = nullptr);

    // Registers the types the Log signal needs to cross threads. Called by the
    // constructor; objects that declare their own Log signal may call it too.
    static void RegisterLogTypes();

    // Logs a failed result once: its entries not yet reported, at the highest message type
    // among them, with the show-dialog flag the result computes; they are marked reported.
    void LogResult(VelRes& res);

signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);
};
