#pragma once

#include "hwlink/msg/HwMsg.h"
#include "hwlink/unit/HwUnit.h"
#include "probes/HwRouter.h"
#include "probes/ProbesIntf.h"

#include <functional>
#include <memory>

// A receiver of the router for a test: holds what `holds` says, and offers each message it is
// given to `take`, which consumes it by marking it handled.
class TestReceiver : public HwRouter::Receiver
{
public:
    std::function<bool(const HwRouteKey&)> holds;
    std::function<void(HwMsg&)> take;
    std::function<void(std::unique_ptr<HwCmd>)> takeCmd;
    int detached = 0;

    bool Holds(const HwRouteKey& key) const override { return holds && holds(key); }
    std::unique_ptr<HwMsg> TakeMsg(std::unique_ptr<HwMsg> msg) override
    {
        if (take)
            take(*msg);
        if (msg->getHandled())
            return nullptr;
        return msg;
    }
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override
    {
        if (takeCmd)
            takeCmd(std::move(cmd));
    }
    void DetachProbe() override { ++detached; }
};

// A hardware unit as its engine registers it: the replies of its reads.
inline void ReceiveFor(TestReceiver& receiver, HwUnit& unit)
{
    receiver.holds = [&unit](const HwRouteKey& key) { return unit.Holds(key); };
    receiver.take = [&unit](HwMsg& msg) { unit.HwMsgHandler(&msg); };
}

// A probe interface without hardware, for its router.
class BareProbes : public ProbesIntf
{
public:
    VelRes StartUp(KsStartup*) override { return VelRes(); }
    KComIntf* GetKComIntf(qint32) override { return nullptr; }
    bool isLocal() const override { return true; }
};
