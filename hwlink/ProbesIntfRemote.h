#pragma once

#include "hwlink/HwReplyWait.h"
#include "hwlink/HwUnitModel.h"
#include "hwlink/ProbesIntf.h"
#include "kcom/SystemInfo.h"

#include <chrono>
#include <map>
#include <memory>

class KComCmd;
class KComIntf;
class KComLinkPci;
struct PciBoard;
class PciIntf;
class VirtualProbeRemote;

// Box mode: the capture boards in the box's PCIe slots. Open brings up the PCIe link; Init
// asks every detected board for its system information, builds the hardware units from the
// answers, reconciles them with HwUnits.cfg (rebuilding the three resource files when the
// hardware changed) and tells every board the uuids of its unit and sub-units.
class ProbesIntfRemote : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfRemote(QObject* parent = nullptr);
    ~ProbesIntfRemote() override;

    // Creates the PCIe link and opens it: the boards are detected and their channels opened.
    VelRes Open() override;
    // Deletes the virtual probes, then the link with its channels.
    void Close() override;
    // Gives every unit of the model the DRP folder the start-up configuration names for its
    // PCI address; always succeeds.
    VelRes StartUp(const DrpFolderSource* startup) override;
    // The KCom encoder of the PCIe channel with that number; null without such a channel.
    KComIntf* GetKComIntf(quint32 channelNr) override;
    // Probe firmware pages exist only for USB probes.
    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    bool isLocal() const override { return false; }

    // On the box start-up's thread, after Open: the reconciliation over resource management's
    // lists, which must outlive this object's use of them (until the next Init or Close).
    // Fails when no resource model is installed (HwUnitModel::SetFactory).
    VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* sessions,
                RmSystemInfo* systemInfo) override;
    // The reconciliation itself, over any model.
    VelRes Reconcile(HwUnitModel* model);
    // Completes the exchange waiting for this message (system information or an
    // acknowledgement with the pending sequence number) and marks it handled; any other
    // message is left alone. Resource management offers it every message nobody took.
    void HwMsgHandler(HwMsg* msg) override;

    // Null until Open.
    PciIntf* getPciIntf() const;
    // The reply time-out of the exchanges: GetPciTimeoutInMs unless set.
    void setReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout = timeout; }
    VirtualProbeRemote* getVirtualProbe(int channelNr) const;

private:
    VelRes BuildDetectedList(HwUnitModel::List list);
    VelRes EnumerateBoard(const PciBoard& board, HwUnitModel::List list);
    void BuildUnit(const PciBoard& board, HwUnitModel::List list);
    VelRes SendHwUuids(const PciBoard& board);
    // Sends the command through the encoder and waits for its reply; true when one came in
    // time, whatever an acknowledgement's success flag says.
    bool Exchange(const KComCmd& cmd, KComIntf* encoder);
    void ClearVirtualProbes();
    // The send callback of a channel's KCom encoder: the frame goes to the board's virtual probe.
    static int SendToProbe(void* probe, const uint8_t* frame, uint32_t length);
    std::chrono::milliseconds ReplyTimeout() const;

    KComLinkPci* link = nullptr;           // owned
    HwUnitModel* model = nullptr;          // set by Init, not owned by Reconcile
    std::unique_ptr<HwUnitModel> ownModel; // the model Init made
    HwReplyWait wait;
    SystemInfo boardInfo; // written under the wait's lock by the reply, read after the wait
    std::map<int, std::unique_ptr<VirtualProbeRemote>> virtualProbes; // by PCIe channel
    std::chrono::milliseconds replyTimeout{0};
};
