#pragma once

#include "kcom/KComActionEncoder.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/RegAccess.h"
#include "probesw/core/VelResStd.h"

#include <list>
#include <memory>

class IpHwAccess;
class IpRegAccess;
class ProbeRegAccess;
class RegBlock;

// The server's register accesses, queued by the command handler and run at
// once: probe registers through the register window, IP registers through
// the IP hardware access. Every read is answered with a register-access
// message on the host TX queue; writes get none (the command's answer is the
// handler's). Used on the probe-software thread only.
class RegAccessQueue
{
public:
    RegAccessQueue(RegBlock& regs, IpHwAccess& ipAccess, HostTxQueue& txQueue);

    void Push(std::unique_ptr<RegAccess> access);
    // Runs the accesses in order and empties the queue. A critical result of
    // an IP access drops it and every access behind it, without a reply; so
    // does a probe access whose register path fails (0xF0070001 and a text
    // naming the register), whose read values would be none of the
    // registers'. The register window's base is as before.
    VelResStd Run();
    std::size_t Size() const { return queue_.size(); }

    void SendProbeReply(const ProbeRegAccess& access);
    void SendIpReply(const IpRegAccess& access);

private:
    RegBlock& regs_;
    IpHwAccess& ipAccess_;
    KComMsgEncoder encoder_;
    std::list<std::unique_ptr<RegAccess>> queue_;
};
