#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QByteArray>
#include <QString>

class HwCmd;
class HwMsg;
class HwUnitModel;
class KComIntf;
class DrpFolderSource;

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
    // After the start-up run (KsStartup), which says where each unit's DRP files are.
    virtual VelRes StartUp(const DrpFolderSource* startup);
    // Resource loading: builds the model's hardware units from the hardware found and loads or
    // makes the model's files; the model must outlive its use (until the next Init or Close).
    virtual VelRes Init(HwUnitModel* model);
    // Takes a hardware message that nobody else took when it answers a request of the
    // interface's own.
    virtual void HwMsgHandler(HwMsg* msg);
    virtual KComIntf* GetKComIntf(quint32 unitUuid);
    virtual VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                                     const QByteArray& data) = 0;
    virtual bool isLocal() const = 0;

    VelRes CloseUsbProbe();
    // attached when a USB driver interface is held; inUse is always false. Without a probe
    // the name and ids stay as the caller set them.
    void GetUsbProbeState(bool& attached, bool& inUse, QString& name, quint32& vendorId,
                          quint32& productId) const;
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
};
