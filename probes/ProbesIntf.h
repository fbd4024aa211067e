#pragma once

#include "base/KsCmd.h"
#include "base/KsCmdSink.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "probes/HwRouter.h"
#include "probes/KsUsbProbesIntf.h"
#include "resmgmt/RmProbes.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <map>
#include <memory>

class KComCmd;
class KComIntf;
class KComLink;
class KsStartup;
class ProbesNotifyIntf;
class ResourceManagement;
class RmHwUnit;
class VirtualProbe;

// The server's one view of the hardware it serves: the USB probe of this computer (local) or
// the capture boards of the box (remote). It owns the KCom link, the virtual probes (one per
// probe unit, keyed by the unit's interface index: 0 for the USB probe, the PCIe channel on the
// box) and the router that takes what they receive to its receiver, builds resource
// management's model from the hardware's report, and runs the exchanges whose reply a caller
// must have before it goes on.
//
// An exchange (SendAndWait) runs while its caller holds the KCom command it sends, and so the
// program-wide KCom command lock: one exchange at a time in the program. Its locks are always
// taken in that order, the command lock first and then this object's mutex, by every path.
//
// It plays the server's role for the USB probes (KsUsbProbesIntf): the base answers with no
// probe (the box has none) and with the probe information of resource management's record;
// the local interface serves the probe it takes into use.
class ProbesIntf : public LoggingQObject, public RmProbes, public KsUsbProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntf(QObject* parent = nullptr);
    // Closes nothing: Close must have run.
    ~ProbesIntf() override;

    // Hands the link's messages and commands to the router and opens it; the variant has made
    // the link.
    virtual VelRes Open();
    // Closes and deletes the virtual probes, then deletes the link.
    virtual void Close();
    // Keeps the four records of resource management that the variant then fills.
    VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* userSessions,
                RmSystemInfo* systemInfo) override;
    // Gives each unit its DRP folder from the start-up run, once the hardware is up.
    virtual VelRes StartUp(KsStartup* startup) = 0;
    // Writes one chunk of a flash image to the probe in use. The base has no probe to write to
    // and refuses the chunk (NoProbeInUse).
    virtual VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                                     const QByteArray& data);
    // The refusal of a flash chunk while no probe is in use (ProbeFwPageWriteFailed, saying so).
    static VelRes NoProbeInUse(quint32 target, quint32 address);
    KComIntf* GetKComIntf(qint32 key) override = 0;
    // Completes the exchange whose reply this is (acknowledgement or system information, by
    // sequence number) and marks the message handled; any other message, or one handled
    // already, is left alone. The router's first receiver after the engines.
    void HwMsgHandler(HwMsg* msg);
    // Where every hardware message and every block of samples of this interface's hardware
    // goes; the hardware-unit engines register with it.
    HwRouter& getRouter() { return router; }
    virtual bool isLocal() const = 0;

    // The encoder of a unit of the model: the one under its interface index.
    KComIntf* GetKComIntfOfUnit(const RmHwUnit* unit);
    // Closes and deletes every virtual probe, lowest key first.
    void ClearVirtualProbes();
    // One sub-unit per probe unit of the reported system information, with its unit memory, a
    // segment of the whole memory and one unit link, ids composed from the sub-unit's index and
    // unitNumber + 1.
    void BuildSubUnits(quint32 unitNumber, RmHwUnit* unit);

    // Where the interface's own commands (the USB-probe events) go: the management engine's
    // queue. Set and used on the main thread; without one they are dropped.
    void setCmdSink(KsCmdSink* sink) { cmdSink = sink; }
    // The parts the probe interface reports to, neither owned: resource management (the last
    // receiver of what the hardware sends, and the probe information) and the clients'
    // notifications (the USB probe's events). Set while the hardware is quiet, before the
    // first command; each may be null.
    void setResourceManagement(ResourceManagement* value);
    void setNotify(ProbesNotifyIntf* value) { notify = value; }

    // KsUsbProbesIntf, on the management engine's queue worker. No probe here.
    VelRes UsbProbeAttached() override { return VelRes(); }
    VelRes UsbProbeDetached() override { return VelRes(); }
    VelRes UsbProbeAttachedAck() override { return VelRes(); }
    VelRes UsbProbeDetachedAck() override { return VelRes(); }
    // The values stay as the caller set them; returns connected.
    bool GetUsbProbeState(bool& connected, bool& inUse, QString& name, quint32& vendorId,
                          quint32& productId) override;
    // From resource management's record of the system information.
    void GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                         bool& isPageFactory, bool& isPageGolden) override;
    // WriteFirmwarePage.
    VelRes ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                        const QByteArray& data) override;

protected:
    // The outcome of one exchange.
    struct Reply
    {
        bool answered = false;     // a reply came within the time
        bool acknowledged = false; // and it was no refusal
    };
    // Encodes and sends the command through the encoder and waits at most timeoutMs for the
    // reply with its sequence number. The caller holds the command; the reply is matched under
    // the mutex, which is taken before the send, so a reply that comes back at once still finds
    // the waiter. A time-out leaves the number pending: a late reply is still consumed.
    Reply SendAndWait(const KComCmd& cmd, KComIntf* kcom, unsigned long timeoutMs);

    QList<RmHwUnit*>* hwUnits = nullptr;
    RmLogicalUnits* logicalUnits = nullptr;
    RmUserSessions* userSessions = nullptr;
    RmSystemInfo* systemInfo = nullptr;
    std::unique_ptr<KComLink> link;
    // Owned. Changed only by the thread that opens, initialises and closes the probes.
    std::map<qint32, VirtualProbe*> virtualProbes;
    KsCmdSink* cmdSink = nullptr;
    ResourceManagement* resourceManagement = nullptr;
    ProbesNotifyIntf* notify = nullptr;
    HwRouter router{*this};

private:
    QMutex mutex; // guards pendingSequenceNr and reply; the waiter sleeps on replied
    QWaitCondition replied;
    quint32 pendingSequenceNr = 0; // 0: nothing pending
    Reply reply;
};
