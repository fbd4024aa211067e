#pragma once

#include "base/KsCmd.h"
#include "base/KsCmdSink.h"
#include "base/LoggingQObject.h"
#include "hwlink/msg/HwRouteKey.h"

#include <QList>
#include <QMap>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>

class CcContext;
class CcResources;
class HwMsg;
class KComIntf;
class RmNotifyIntf;

// The capture contexts of one hardware-unit engine, by capture uuid. Every capture and
// transceiver-test command of the engine comes here (from its queue worker, sample data from
// the thread that delivers it) and goes to the state of the context it concerns; every
// hardware message the engine is offered goes to the context whose answer it is.
//
// The map's mutex is held for a lookup, an insertion or a removal only, never while a state
// runs: a command may wait for its answer while the message path routes that answer through
// the same capture control. Contexts are shared: a state that runs, or a message being
// routed, keeps its context alive even when it leaves the map meanwhile.
class CaptureControl : public LoggingQObject
{
    Q_OBJECT
public:
    using ContextPtr = std::shared_ptr<CcContext>;

    // resources, irq and kcomIntf are not owned; resources and kcomIntf may be null (every
    // lookup then finds nothing, and nothing can be sent).
    CaptureControl(quint32 sessionUuid, CcResources* resources, RmNotifyIntf* irq, KComIntf* kcomIntf,
                   QObject* parent = nullptr);
    ~CaptureControl() override;

    quint32 getSessionUuid() const { return sessionUuid; }
    CcResources* getResources() const { return resources; }
    // The encoder of the session's unit; null without a probe.
    KComIntf* getKComIntf() const { return kcomIntf.load(); }
    // The unit's probe has gone; its encoder is destroyed once this returns. No context sends
    // to it from now on (a send in progress is waited for, a wait for an answer ends at once),
    // a new context has no encoder, and a CcCmdProbeDetached posted to the engine lets every
    // context's state end what needed the probe: a running capture or a download ends aborted,
    // and the eye-scan value streams end.
    void DetachProbe();

    // The longest wait for a hardware answer: the debug setting "PciTimeoutInMs", unless a
    // value was set here (tests); 0 returns to the setting.
    quint32 ReplyTimeoutMs() const;
    void setReplyTimeoutMs(quint32 value) { replyTimeoutMs = value; }

    void HandleCmd(KsCmd* cmd);
    void HwMsgHandler(HwMsg* msg);
    // Any thread: whether the messages or samples of the key are for a context of this
    // capture control (the one that waits for the command, reports on the capture or tests
    // the link); a corrupted packet is every capture control's.
    bool Holds(const HwRouteKey& key) const;

    ContextPtr FindContext(quint32 captureUuid) const;
    ContextPtr FindContextByLink(quint32 linkUuid) const;
    ContextPtr FindContextBySequenceNr(quint32 sequenceNr) const;
    void RemoveContext(quint32 captureUuid);
    int ContextCount() const;
    // Sends a delete-capture command for the context's capture and removes the context,
    // whether or not the hardware answered.
    void DeleteCaptureOnHardware(CcContext& context, quint32 captureUuid);
    // Queues a command on the engine: the sink set, or nowhere (dropped) without one.
    void PostCmd(std::unique_ptr<KsCmd> cmd);
    // The engine's queue; set before the first command.
    void setCmdSink(KsCmdSink* sink) { cmdSink = sink; }

    // Moving a session's contexts to a new engine: Lock, TakeContexts, Unlock on the old
    // capture control, then AddContexts on the new one (which serves no command yet; a context
    // it already holds under the same uuid is replaced). The contexts then send through the
    // new one's encoder: the probe of the session's unit as it is now.
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }
    // The caller holds the lock. In key order.
    QList<ContextPtr> TakeContexts();
    void AddContexts(const QList<ContextPtr>& contexts);

    // Logs a failed result once at its highest message type; never asks for a dialog.
    void LogFailure(VelRes& res);

private:
    ContextPtr NewContext(quint32 linkUuid, quint32 captureUuid);
    void Insert(const ContextPtr& context);
    ContextPtr FindFirst(const std::function<bool(const CcContext&)>& match) const;
    void LogContextError(KsCmd* cmd, quint32 code, VelLog::MessageType type);
    // A client's capture command that the capture's state (or a capture without context)
    // does not take: an error naming the command and the state, and the command handled, so
    // that it never ends on the management queue as a success.
    void Refuse(KsCmd* cmd, quint32 captureUuid, const CcContext* context);

    void HandleQuery(KsCmd* cmd, quint32 linkUuid, quint32 captureUuid);
    void HandleSetCaptureConfig(KsCmd* cmd);
    void HandleGetCaptureConfig(KsCmd* cmd);
    void HandleStartStop(KsCmd* cmd);
    void HandleIbert(KsCmd* cmd, quint32 linkUuid, quint32 existsCode);
    void HandleEyeScanControl(KsCmd* cmd);
    void HandleEyeScanValue(KsCmd* cmd);
    // The context of the link for a transceiver test, created in the given state when the link
    // has none; null (and the error in the command and the log) when the link has no capture
    // unit.
    ContextPtr TestContext(KsCmd* cmd, quint32 linkUuid, class CcState& state);

    quint32 sessionUuid;
    CcResources* resources;
    RmNotifyIntf* irq;
    std::atomic<KComIntf*> kcomIntf;
    std::atomic<quint32> replyTimeoutMs{0};
    std::atomic<KsCmdSink*> cmdSink{nullptr};
    mutable QMutex mutex; // guards contexts
    QMap<quint32, ContextPtr> contexts;
};
