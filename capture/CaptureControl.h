#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"

#include <QHash>
#include <QList>
#include <QMutex>

class CcContext;
class HwCmd;
class HwMsg;
class KComIntf;
class KsIrq;
class ResourceManagement;

// The capture contexts of one hardware-unit engine, by capture uuid. This form keeps and
// hands over contexts; it runs no capture yet, so commands and messages pass by untaken.
class CaptureControl : public LoggingQObject
{
    Q_OBJECT
public:
    CaptureControl(quint32 sessionUuid, ResourceManagement* resourceManagement, KsIrq* irq, KComIntf* probe,
                   QObject* parent = nullptr);
    ~CaptureControl() override;

    quint32 getSessionUuid() const { return sessionUuid; }
    // The encoder of the session's unit; null without a probe.
    KComIntf* getProbe() const { return probe; }

    // Lock and Unlock guard the context map around TakeContexts and AddContexts.
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }
    QList<CcContext*> TakeContexts();
    void AddContexts(const QList<CcContext*>& contexts);
    int ContextCount() const;
    CcContext* FindContext(quint32 captureUuid) const;

    void HandleCmd(HwCmd* cmd);
    void HwMsgHandler(HwMsg* msg);

signals:
    void QueueCmdReq(KsCmd* cmd);

private:
    quint32 sessionUuid;
    ResourceManagement* resourceManagement;
    KsIrq* irq;
    KComIntf* probe;
    mutable QMutex mutex{QMutex::Recursive};
    QHash<quint32, CcContext*> contexts;
};
