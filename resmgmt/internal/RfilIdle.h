/*
 * The resting state, to which a link that is up also returns after its IP check, still reacting to
 * link events.
 */
#pragma once

#include "resmgmt/internal/RfilLinkUp.h"

// Nothing in progress.
class RfilIdle : public RfilLinkUp
{
    Q_OBJECT
public:
    static RfilIdle* Instance();
    QString getName() const override { return "RfilIdle"; }
    void HandleCmd(RmLinkContext* context, KsCmd* cmd) override;

private:
    RfilIdle() = default;
    void ProjectFileChanged(RmLinkContext* context, KsCmd* cmd);
};
