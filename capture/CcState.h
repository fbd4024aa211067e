#pragma once

#include "base/VelRes.h"

#include <QString>

#include <memory>

class CcCmdCaptureFeatures;
class CcCmdCaptureInfoReq;
class CcCmdCaptureRanges;
class CcContext;
class CcResources;
class HwMsg;
class KsCmd;
class KsCmdConfigIbert;
class KsCmdControlIbert;
class KsCmdEyeScanControl;
class KsCmdEyeScanValue;
class KsCmdIbertState;

// Base of the capture states. A context's state decides what a command or a hardware message
// does to it; capture control hands both over. The states are program-wide singletons that
// hold no data of a capture: they reach the context's capture control (for its log, its
// queue and the resource lookups) through the context, so their log lines go to the engine
// that serves the context at that moment. Capture control tells states apart by their names.
//
// The base handles, in any state, the features, ranges and information queries, the IBERT and
// eye-scan commands, and the hardware's answers to them. Its operations are also callable one
// by one from the concrete states.
class CcState
{
public:
    virtual ~CcState() = default;
    CcState(const CcState&) = delete;
    CcState& operator=(const CcState&) = delete;

    virtual QString getName() const = 0;
    // On the hardware-message path.
    virtual void HandleMsg(CcContext& context, HwMsg* msg);
    // On the engine's queue worker. sendAction is false while a start or stop of several
    // captures is offered to all but the last of them: only the last sends the KCom command.
    virtual void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction);

    // Command handling; each returns its entries for Conclude.
    VelRes HandleCaptureFeatures(CcContext& context, CcCmdCaptureFeatures* cmd);
    VelRes HandleCaptureRanges(CcContext& context, CcCmdCaptureRanges* cmd);
    VelRes HandleCaptureInfoReq(CcContext& context, CcCmdCaptureInfoReq* cmd);
    VelRes HandleConfigIbert(CcContext& context, KsCmdConfigIbert* cmd);
    VelRes HandleControlIbert(CcContext& context, KsCmdControlIbert* cmd);
    VelRes HandleIbertStateReq(CcContext& context, KsCmdIbertState* cmd);
    VelRes HandleEyeScanControl(CcContext& context, KsCmdEyeScanControl* cmd);
    VelRes HandleEyeScanValueCmd(CcContext& context, KsCmdEyeScanValue* cmd);

    // Message handling; a message taken is marked handled.
    void HandleCmdAck(CcContext& context, HwMsg* msg);
    void HandleCmdAckValue(CcContext& context, HwMsg* msg);
    void HandleDataAndTrigger(CcContext& context, HwMsg* msg);
    VelRes HandleCaptureState(CcContext& context, HwMsg* msg);
    void HandleIbertState(CcContext& context, HwMsg* msg);
    void HandleEyeScanStarted(CcContext& context, HwMsg* msg);
    void HandleEyeScanValue(CcContext& context, HwMsg* msg);
    void HandleStatus(CcContext& context, HwMsg* msg);

    // A failed result is logged once (its entries are marked reported) and then appended to
    // the command's result, where the command's issuer reads it.
    static void Conclude(CcContext& context, KsCmd* cmd, VelRes& res);
    // Logs a result that holds an error, once, through the context's capture control.
    static void LogResult(CcContext& context, VelRes& res);
    // Logs it and sends it to the clients of the capture's link as a hardware-unit message:
    // type 3 when it logs above Info, else 1, with the code of its last coded entry.
    static void NotifyClients(CcContext& context, VelRes& res);
    // Queues a command that a state built on the engine of the context.
    static void PostCmd(CcContext& context, std::unique_ptr<KsCmd> cmd);
    static CcResources* Resources(const CcContext& context);

protected:
    CcState() = default;
};
