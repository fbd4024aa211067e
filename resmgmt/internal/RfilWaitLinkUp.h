#pragma once

#include "resmgmt/internal/RfilLinkUp.h"

// The link exists; the probe software has not yet reported it synchronised.
class RfilWaitLinkUp : public RfilLinkUp
{
    Q_OBJECT
public:
    static RfilWaitLinkUp* Instance();
    QString getName() const override { return "RfilWaitLinkUp"; }
    void HandleCmd(RmLinkContext* context, KsCmd* cmd) override;
    // Reports the link up, with a second IP check queued behind the first.
    void LinkEvent(RmLinkContext* context, HwMsg* msg) override;

private:
    RfilWaitLinkUp() = default;
};
