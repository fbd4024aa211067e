#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QByteArray>
#include <QList>
#include <QString>

class HwCmd;
class HwMsg;
class KComIntf;
class DrpFolderSource;
class RmHwUnit;
class RmLogicalUnits;
class RmUserSessions;
struct RmSystemInfo;

// The server's view of the hardware: the USB probes of this computer (local) or the
// capture units of the box (remote). What both do alike lives here; neither reaches any
// hardware yet, so nothing opens, starts or has a KCom encoder so far.
class ProbesIntf : public LoggingQObject
{
    Q_OBJECT
public:
    explicit ProbesIntf(QObject* parent = nullptr);

    virtual VelRes Open();
    // Called before the interface is deleted.
    virtual void Close();
    // Resource management's records, which the variant fills: the hardware units it finds,
    // the logical units and sessions it loads or makes. The base keeps the pointers.
    virtual VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* sessions,
                        RmSystemInfo* systemInfo);
    // After the start-up run (KsStartup), which says where each unit's DRP files are.
    virtual VelRes StartUp(const DrpFolderSource* startup);
    virtual KComIntf* GetKComIntf(quint32 unitUuid);
    virtual VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                                     const QByteArray& data) = 0;
    virtual bool isLocal() const = 0;

    VelRes CloseUsbProbe();
    // attached when a USB driver interface is held; inUse is always false. Without a probe
    // the name and ids stay as the caller set them.
    void GetUsbProbeState(bool& attached, bool& inUse, QString& name, quint32& vendorId,
                          quint32& productId) const;
    // A hardware message that nobody consumed: the reply that an exchange of this interface
    // waits for is taken here (the box's boards answer the remote interface's requests).
    virtual void HwMsgHandler(HwMsg* msg);

    QString GetUsbProbeName() const;
    quint32 GetUsbVendorId() const;
    quint32 GetUsbProductId() const;

signals:
    void HwMsgSignal(HwMsg* msg);
    void HwCmdSignal(HwCmd* cmd);
    void KsCmdSignal(KsCmd* cmd);

protected:
    // No USB driver interface exists on this machine yet: a probe is never held.
    bool usbProbeOpen = false;
    // Set by Init; not owned.
    QList<RmHwUnit*>* hwUnits = nullptr;
    RmLogicalUnits* logicalUnits = nullptr;
    RmUserSessions* userSessions = nullptr;
    RmSystemInfo* systemInfo = nullptr;
};
