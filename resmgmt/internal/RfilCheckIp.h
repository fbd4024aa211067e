#pragma once

#include "resmgmt/internal/RfilLinkUp.h"

// The link is up; the IP core behind it is being compared with the project file.
class RfilCheckIp : public RfilLinkUp
{
    Q_OBJECT
public:
    static RfilCheckIp* Instance();
    QString getName() const override { return "RfilCheckIp"; }
    void HandleMsg(RmLinkContext* context, HwMsg* msg) override;
    void HandleCmd(RmLinkContext* context, KsCmd* cmd) override;

private:
    RfilCheckIp() = default;
    void CheckIp(RmLinkContext* context, KsCmd* cmd);
    void IpInfo(RmLinkContext* context, HwMsg* msg);
};
