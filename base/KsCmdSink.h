#pragma once

#include "base/KsCmd.h"

#include <functional>
#include <memory>

// Where a part hands a command it has made to be run: an engine's queue. The sink owns the
// command from then on; it is called on any thread, and only appends, so it never waits for
// the command to run.
class KsCmdSink
{
public:
    virtual void QueueCmd(std::unique_ptr<KsCmd> cmd) = 0;

protected:
    ~KsCmdSink() = default;
};

// A sink made of a function: for an owner that passes the commands on as they come.
class KsCmdSinkFn final : public KsCmdSink
{
public:
    using Fn = std::function<void(std::unique_ptr<KsCmd>)>;

    explicit KsCmdSinkFn(Fn fn) : fn(std::move(fn)) {}
    void QueueCmd(std::unique_ptr<KsCmd> cmd) override { fn(std::move(cmd)); }

private:
    Fn fn;
};
