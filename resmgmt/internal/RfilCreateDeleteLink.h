#pragma once

#include "resmgmt/internal/RfilState.h"

// The link is being created or deleted on the probe software.
class RfilCreateDeleteLink : public RfilState
{
    Q_OBJECT
public:
    static RfilCreateDeleteLink* Instance();
    QString getName() const override { return "RfilCreateDeleteLink"; }
    void HandleMsg(RmLinkContext* context, HwMsg* msg) override;
    void HandleCmd(RmLinkContext* context, KsCmd* cmd) override;

private:
    RfilCreateDeleteLink() = default;
    void CreateDelete(RmLinkContext* context, KsCmd* cmd);
};
