#pragma once

#include "base/VelLog.h"
#include "base/VelRes.h"

#include <QObject>
#include <QString>

#include <memory>

class HwMsg;
class KComCmd;
class KsCmd;
class RmLinkContext;

// One state of a unit link's state machine. The states are process-wide singletons without
// data: everything a step needs is in the link context, so one state object may run steps
// for several links at once. Command steps run with the resource-management mutex held by
// the link state machine's routing; message steps run on the delivering thread without it.
class RfilState : public QObject
{
    Q_OBJECT
public:
    virtual QString getName() const = 0;
    // The base takes the acknowledgement of the command the context waits for.
    virtual void HandleMsg(RmLinkContext* context, HwMsg* msg);
    // A command type the state does not take stays unhandled and changes nothing.
    virtual void HandleCmd(RmLinkContext* context, KsCmd* cmd) = 0;

signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

protected:
    RfilState() = default;

    // The command goes to the management engine's queue through resource management.
    static void QueueNextCmd(RmLinkContext* context, std::unique_ptr<KsCmd> cmd);
    // 0x80031017 when the context has no KCom interface (a probe that went away).
    static VelRes SendKComCmd(RmLinkContext* context, const KComCmd& cmd);
    // Logs the step's unreported errors and sends them, as one hardware-unit message about
    // the link, to the clients that route it.
    void ReportErrors(RmLinkContext* context, VelRes& res);
    // The state's log line, on its way to resource management's log.
    void LogLine(RmLinkContext* context, const QString& text, VelLog::MessageType type = VelLog::Info);
};
