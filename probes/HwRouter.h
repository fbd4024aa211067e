#pragma once

#include "base/LoggingQObject.h"
#include "hwlink/msg/HwRouteKey.h"
#include "hwlink/msg/HwSink.h"

#include <QReadWriteLock>

#include <memory>
#include <vector>

class HwMsgGenericMsg;
class ProbesIntf;
class ResourceManagement;
class RmNotifyIntf;

// The one router of a probe interface: every hardware message and every block of samples that
// the hardware link receives comes here (on the thread that delivers it: "KComThread" or the
// USB driver's thread for a USB probe, "ProbeMsgQueueWorker" or the PCIe command engine's
// worker on the box) and goes to the one receiver that holds its key (HwRouteKey).
//
// The receivers are the hardware-unit engines, each registered for as long as it lives, asked
// in the order they registered. What no engine consumes goes on, in this order, to the log and
// the clients (a status message, while the clients' notifications are wired), the probe
// interface's own exchange, and resource management (its link state machine); a
// transceiver-test message of a link that no engine tests is logged once. A block of samples
// that no engine holds is dropped.
//
// A delivery to the engines holds the router's read lock, so a receiver whose registration has
// gone is never offered anything again: the registration's end waits for the deliveries in
// progress. What goes on after the engines holds a lock of its own instead: a client
// notification waits up to 2 s per client, and the engines' lock, which a port's opening or
// closing writes, would stall every other delivery meanwhile (a waiting writer goes first).
class HwRouter : public LoggingQObject, public HwSink
{
    Q_OBJECT
public:
    // What a hardware-unit engine registers: its capture control and its hardware unit.
    class Receiver
    {
    public:
        // Any thread, under the router's lock: whether the message or samples of the key are
        // this receiver's (a context or a read waits for them).
        virtual bool Holds(const HwRouteKey& key) const = 0;
        // Takes a message it holds; gives it back when it leaves it for the receivers after
        // it (unconsumed).
        virtual std::unique_ptr<HwMsg> TakeMsg(std::unique_ptr<HwMsg> msg) = 0;
        virtual void TakeCmd(std::unique_ptr<HwCmd> cmd) = 0;
        // The probe behind the receiver goes; its encoder is destroyed once this returns.
        virtual void DetachProbe() = 0;

    protected:
        ~Receiver() = default;
    };

    // Registered from its making to its destruction.
    class Registration
    {
    public:
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        friend class HwRouter;
        Registration(HwRouter& router, Receiver& receiver) : router(router), receiver(receiver) {}

        HwRouter& router;
        Receiver& receiver;
    };

    // Logs through the probe interface, whose own exchange is the first receiver after the
    // engines.
    explicit HwRouter(ProbesIntf& probes);

    std::unique_ptr<Registration> Register(Receiver& receiver);
    int ReceiverCount() const;

    // The receivers after the engines; each may be null (none). Set while the probe
    // interface is wired; a passing on in progress is waited for.
    void setResourceManagement(ResourceManagement* value);
    void setNotify(RmNotifyIntf* value);

    // HwSink: any thread.
    void TakeMsg(std::unique_ptr<HwMsg> msg) override;
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override;
    // Every receiver lets go of the probe (in registration order).
    void DetachProbe();

    // The log's message type for a status message: Broadcast for one about no resource,
    // otherwise by its severity.
    static VelLog::MessageType LogTypeOf(const HwMsgGenericMsg& msg);

private:
    void Unregister(Receiver& receiver);
    // What no engine consumed, without the engines' lock; engines: whether one was registered
    // when the message was offered.
    void PassOn(std::unique_ptr<HwMsg> msg, const HwRouteKey& key, bool engines);
    void DumpGenericMsg(HwMsgGenericMsg& msg);

    ProbesIntf& probes;
    // Guards receivers; recursive, so that a receiver may route again on its thread.
    mutable QReadWriteLock lock{QReadWriteLock::Recursive};
    std::vector<Receiver*> receivers;
    // Guards the receivers after the engines, read through a passing on; recursive as lock.
    mutable QReadWriteLock passOnLock{QReadWriteLock::Recursive};
    ResourceManagement* resourceManagement = nullptr;
    RmNotifyIntf* notify = nullptr;
};
