#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "resmgmt/RmSystemInfo.h"

#include <QMutex>

class HwMsg;
class KsIrq;
class ProbesIntf;
class RmHwUnit;

// The hardware-resource model with its user sessions. This form holds no resources yet:
// nothing is loaded, no session exists, and hardware messages pass by unconsumed.
class ResourceManagement : public LoggingQObject
{
    Q_OBJECT
public:
    ResourceManagement(ProbesIntf* probes, KsIrq* irq, QObject* parent = nullptr);

    VelRes LoadResources();
    void ShutDownLinks();
    void HwMsgHandler(HwMsg* msg);
    bool NoSessionInUse() const;
    void ResetLinkContexts();
    RmHwUnit* GetHwUnitOfSession(quint32 sessionUuid) const;
    RmSystemInfo getSystemInfo() const;

    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }

signals:
    void QueueCmdReq(KsCmd* cmd);

private:
    ProbesIntf* probes;
    KsIrq* irq;
    QMutex mutex;
    RmSystemInfo systemInfo;
};
