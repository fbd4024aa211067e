#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmResourceOwner.h"
#include "resmgmt/RmSystemInfo.h"
#include "resmgmt/RmUserSessions.h"

#include <QList>
#include <QMutex>

class HwMsg;
class KsIrq;
class RmHwUnit;
class RmProbes;

// The hardware-resource model with its logical units and user sessions, rebuilt by the probe
// interface from what the hardware reports. This form has no link state machine yet: logical
// units get no link context, and hardware messages that the probe interface does not take pass
// by unconsumed.
class ResourceManagement : public LoggingQObject, public RmResourceOwner
{
    Q_OBJECT
public:
    ResourceManagement(RmProbes* probes, KsIrq* irq, QObject* parent = nullptr);
    ~ResourceManagement() override;

    // Empties the model and has the probe interface build it anew; its result. Takes no lock.
    VelRes LoadResources();
    void ShutDownLinks();
    // The last receiver of a hardware message: the probe interface's reply waits first.
    void HwMsgHandler(HwMsg* msg);
    bool NoSessionInUse() const;
    void ResetLinkContexts();
    // For each entry of the session, the unit link its logical unit is bound to; entries
    // without a logical unit or a unit link are skipped.
    QList<quint32> GetSessionLinkUuids(quint32 sessionUuid) const;
    RmHwUnit* GetHwUnitOfUnitLink(quint32 linkUuid) const;
    // The unit holding the session's first unit link; null when it has none.
    RmHwUnit* GetHwUnitOfSession(quint32 sessionUuid) const;
    RmSystemInfo* getSystemInfo() { return &systemInfo; }

    // Lookups; none takes the mutex.
    int GetHwUnitCount() const { return hwUnits.size(); }
    // Null past the end.
    RmHwUnit* GetHwUnit(int index) const { return hwUnits.value(index, nullptr); }
    RmLogicalUnits* getLogicalUnits() { return &logicalUnits; }
    RmUserSessions* getUserSessions() { return &userSessions; }

    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }

    // RmResourceOwner
    VelRes AddLogicalUnit(RmLogicUnit* unit) override;
    void RemoveLogicalUnit(RmLogicUnit* unit) override;
    const QList<RmHwUnit*>& getHwUnits() const override { return hwUnits; }
    RmLogicUnit* GetLogicUnit(quint32 uuid) const override;
    void LogCfgNote(const QString& text) override;

signals:
    void QueueCmdReq(KsCmd* cmd);

private:
    RmProbes* probes; // not owned
    KsIrq* irq;
    RmSystemInfo systemInfo;
    QList<RmHwUnit*> hwUnits;
    RmLogicalUnits logicalUnits;
    RmUserSessions userSessions;
    // The lock of the whole model, for the callers that need a consistent view.
    QMutex mutex;
};
