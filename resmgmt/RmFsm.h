#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "kcom/IpType.h"

#include <functional>
#include <memory>
#include <vector>

class HwMsg;
class ResourceManagement;
class RmFsmIpLink;
class RmNotifyIntf;

// The link state machine as resource management owns it; every operation but the
// constructor is RmFsmIpLink's.
class RmFsm : public LoggingQObject
{
    Q_OBJECT
public:
    RmFsm(ResourceManagement* resourceManagement, RmNotifyIntf* notify, QObject* parent = nullptr);
    ~RmFsm() override;

    // Whether the command or message ended up handled.
    bool HandleCmd(KsCmd* cmd);
    bool HandleMsg(HwMsg* msg);
    void ResetLinkContexts();
    IpType GetLinkIpType(quint32 logicalUnitUuid) const;
    void CloseAllLinks();
    std::vector<std::unique_ptr<VelCmd>> WithdrawRetries(const std::function<bool(const VelCmd&)>& match);

    RmFsmIpLink* getIpLink() const { return ipLink; }

private:
    RmFsmIpLink* ipLink; // child
};
