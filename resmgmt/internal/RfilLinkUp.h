#pragma once

#include "resmgmt/internal/RfilState.h"

class HwMsgGenericMsg;

// What the idle, wait-link-up and check-IP states share: the reaction to the probe
// software's link events, and the steps that idle and wait-link-up have alike.
class RfilLinkUp : public RfilState
{
    Q_OBJECT
public:
    // The link events of the context's link, then the acknowledgements.
    void HandleMsg(RmLinkContext* context, HwMsg* msg) override;
    // The link synchronised and enabled; the base reports it up.
    virtual void LinkEvent(RmLinkContext* context, HwMsg* msg);
    // The probe status codes HandleLinkEvent reacts to.
    static bool IsLinkEvent(quint32 code);

protected:
    // The link events of the context's link: abort and quality (retry), up (LinkEvent) and
    // down. False for any other message.
    bool HandleLinkEvent(RmLinkContext* context, HwMsgGenericMsg* msg);
    // Tells the clients whether the link is up; an up link has its IP checked next.
    void LinkUpStep(RmLinkContext* context, bool enable);
    // A create or delete request is run again by the create/delete state.
    void QueueCreateDelete(RmLinkContext* context, KsCmd* cmd);
    // A new distribution of the link's capture memory over its capture units.
    void Reallocate(RmLinkContext* context, KsCmd* cmd);
    // The link is deleted and created again, up to three times after a fresh build.
    void SynchronisationRetry(RmLinkContext* context);
    // The project file of the link's logical unit changed while the link exists or is being
    // waited for: delete it, then allocate the memory anew and create it again.
    void Rebuild(RmLinkContext* context, KsCmd* cmd);
    // A closed project deletes the link.
    void CloseProject(RmLinkContext* context, KsCmd* cmd);
};
