#pragma once

#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"

#include <functional>
#include <memory>

// Where a part of the hardware path hands on what it has received: a hardware message, or a
// hardware-side command (a block of captured samples). The receiver owns it from then on; each
// is called on the thread that delivers.
class HwMsgSink
{
public:
    virtual void TakeMsg(std::unique_ptr<HwMsg> msg) = 0;

protected:
    ~HwMsgSink() = default;
};

class HwCmdSink
{
public:
    virtual void TakeCmd(std::unique_ptr<HwCmd> cmd) = 0;

protected:
    ~HwCmdSink() = default;
};

// A sink of both, as the readers that produce both hand them on.
class HwSink : public HwMsgSink, public HwCmdSink
{
protected:
    ~HwSink() = default;
};

// A sink made of two functions (either may be empty: what it would take is dropped).
class HwSinkFn final : public HwSink
{
public:
    using MsgFn = std::function<void(std::unique_ptr<HwMsg>)>;
    using CmdFn = std::function<void(std::unique_ptr<HwCmd>)>;

    HwSinkFn(MsgFn onMsg, CmdFn onCmd) : onMsg(std::move(onMsg)), onCmd(std::move(onCmd)) {}
    void TakeMsg(std::unique_ptr<HwMsg> msg) override
    {
        if (onMsg)
            onMsg(std::move(msg));
    }
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override
    {
        if (onCmd)
            onCmd(std::move(cmd));
    }

private:
    MsgFn onMsg;
    CmdFn onCmd;
};
