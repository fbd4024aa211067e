/*
 * Talks to the boards over one PCIe link by blocking request and reply. Open creates the link and
 * has to come before Init, which makes a resource model and reconciles it: the boards' answers
 * become units, and these are compared with the stored ones. A request goes through the channel's
 * encoder into the board's virtual probe; the caller then sleeps until HwMsgHandler completes the
 * wait, so incoming messages must still reach that handler while Init blocks.
 */
#include "hwlink/ProbesIntfRemote.h"

#include "hwlink/DrpFolderSource.h"
#include "hwlink/HwCmd.h"
#include "hwlink/HwMsg.h"
#include "hwlink/HwMsgCmdAck.h"
#include "hwlink/HwMsgSystemInfo.h"
#include "hwlink/KComIntf.h"
#include "hwlink/KComLinkPci.h"
#include "hwlink/PciChannel.h"
#include "hwlink/PciDriver.h"
#include "hwlink/PciIntf.h"
#include "hwlink/VirtualProbeRemote.h"
#include "kcom/KComCommands.h"
#include "server/KsErrorCodes.h"

ProbesIntfRemote::ProbesIntfRemote(QObject* parent) : ProbesIntf(parent) {}

ProbesIntfRemote::~ProbesIntfRemote()
{
    // Inside a destructor the call reaches this class's Close, even if a subclass overrides it;
    // after an earlier Close it finds nothing left to delete.
    Close();
}

VelRes ProbesIntfRemote::Open()
{
    // A repeated Open first drops the old link, probes and model, so Init has to run again
    // afterwards.
    Close();
    link = new KComLinkPci(this);
    // Direct connections forward on the emitting thread. A queued one would need this object's
    // event loop, which cannot run while its own thread is blocked waiting for a reply.
    connect(link, &KComLink::HwMsgSignal, this, &ProbesIntf::HwMsgSignal, Qt::DirectConnection);
    connect(link, &KComLink::HwCmdSignal, this, &ProbesIntf::HwCmdSignal, Qt::DirectConnection);
    return link->Open();
}

void ProbesIntfRemote::Close()
{
    // Goes before the link, because the encoders whose callbacks must be cleared are reached
    // through it.
    ClearVirtualProbes();
    delete link;
    link = nullptr;
    model = nullptr;
    ownModel.reset();
}

VelRes ProbesIntfRemote::StartUp(const DrpFolderSource* startup)
{
    // The function passed on captures the bare startup pointer, so it is usable only while that
    // source lives.
    if (model && startup)
        model->SetDrpFolders(
            [startup](const QString& pciBus) { return startup->getTransceiverDrpFolder(pciBus); });
    return VelRes();
}

KComIntf* ProbesIntfRemote::GetKComIntf(quint32 channelNr)
{
    PciIntf* pci = getPciIntf();
    return pci ? pci->GetKComIntf(int(channelNr)) : nullptr;
}

VelRes ProbesIntfRemote::WriteFirmwarePage(quint32, bool, bool, quint32, const QByteArray&)
{
    return VelRes();
}

PciIntf* ProbesIntfRemote::getPciIntf() const
{
    return link ? link->getPciIntf() : nullptr;
}

int ProbesIntfRemote::SendToProbe(void* probe, const uint8_t* frame, uint32_t length)
{
    // The cast holds because EnumerateBoard registers a VirtualProbeRemote pointer as the
    // callback's context.
    return static_cast<VirtualProbeRemote*>(probe)->SendEmbSwCmd(frame, length);
}

VirtualProbeRemote* ProbesIntfRemote::getVirtualProbe(int channelNr) const
{
    auto it = virtualProbes.find(channelNr);
    return it == virtualProbes.end() ? nullptr : it->second.get();
}

std::chrono::milliseconds ProbesIntfRemote::ReplyTimeout() const
{
    // Zero, the initial value, or a negative setting selects the default time-out.
    return replyTimeout.count() > 0 ? replyTimeout : std::chrono::milliseconds(GetPciTimeoutInMs());
}

VelRes ProbesIntfRemote::Init(QList<RmHwUnit*>* hwUnitList, RmLogicalUnits* logicalUnitList,
                              RmUserSessions* sessions, RmSystemInfo* info)
{
    ProbesIntf::Init(hwUnitList, logicalUnitList, sessions, info);
    // The old model goes first, so a failed Init does not leave StartUp working on the previous
    // lists.
    model = nullptr;
    ownModel.reset();
    if (hwUnitList && logicalUnitList && sessions)
        ownModel = HwUnitModel::Create(*hwUnitList, *logicalUnitList, *sessions);
    if (!ownModel) {
        VelRes res;
        res.AddEntry(KsErr::PciDevicesEnumerateFailed, VelRes::ErrorText(KsErr::PciDevicesEnumerateFailed) +
                                                           " No resource model is installed.");
        return res;
    }
    return Reconcile(ownModel.get());
}

VelRes ProbesIntfRemote::Reconcile(HwUnitModel* target)
{
    model = target;
    VelRes res;
    // The scratch list is built before any file is touched: a board that does not answer ends the
    // run with the stored configuration unchanged.
    res.Append(BuildDetectedList(HwUnitModel::List::Detected));
    if (!res.HasError()) {
        const VelRes loaded = model->LoadHwUnitsCfg();
        if (loaded.HasError()) {
            // The model then holds the hardware as found, and the files stay as they are.
            res.Append(loaded);
            res.Append(BuildDetectedList(HwUnitModel::List::Model));
        } else {
            if (!model->ListsEqual()) {
                // With the old files moved aside, the loads below find nothing stored and create
                // defaults for the new hardware. The rebuild asks every board again, and its units
                // get fresh uuids.
                model->RetireCfgFiles();
                res.Append(BuildDetectedList(HwUnitModel::List::Model));
            }
            if (!res.HasError()) {
                // Failures of the files are not the probe interface's.
                model->SaveHwUnitsCfg();
                model->LoadLogicalUnits();
                model->LoadSessions();
                for (const PciBoard* board : getPciIntf()->getBoards()) {
                    // Uuids go out last, when the model's list is final; the first board that
                    // fails ends the round.
                    res.Append(SendHwUuids(*board));
                    if (res.HasError())
                        break;
                }
            }
        }
    }
    // Reached on success and failure alike, so no scratch units remain after the reconciliation.
    model->Clear(HwUnitModel::List::Detected);
    return res;
}

VelRes ProbesIntfRemote::BuildDetectedList(HwUnitModel::List list)
{
    VelRes res;
    // Clearing the list and the probes first lets this run twice in one reconciliation, once per
    // list, without doubling units.
    model->Clear(list);
    ClearVirtualProbes();
    PciIntf* pci = getPciIntf();
    if (!pci)
        return res;
    for (const PciBoard* board : pci->getBoards()) {
        res.Append(EnumerateBoard(*board, list));
        if (res.HasError())
            break;
    }
    return res;
}

VelRes ProbesIntfRemote::EnumerateBoard(const PciBoard& board, HwUnitModel::List list)
{
    VelRes res;
    bool answered = false;
    {
        KComCmd_GetSystemInfo cmd;
        PciChannel* channel = getPciIntf()->GetChannel(board.pciChannel);
        KComIntf* encoder = channel ? channel->getKComIntf() : nullptr;
        if (encoder) {
            auto probe = std::make_unique<VirtualProbeRemote>(channel->getDriver());
            // The encoder keeps the raw pointer. Moving the unique_ptr into the map does not move
            // the probe itself, so that pointer stays valid until ClearVirtualProbes.
            encoder->SetSendCallback(&ProbesIntfRemote::SendToProbe, probe.get());
            virtualProbes[board.pciChannel] = std::move(probe);
        }
        answered = Exchange(cmd, encoder);
    }
    if (answered)
        BuildUnit(board, list);
    else
        res.AddError(KsErr::PciDevicesEnumerateFailed);
    return res;
}

void ProbesIntfRemote::BuildUnit(const PciBoard& board, HwUnitModel::List list)
{
    HwUnitModel::Unit fields;
    fields.pciBus = board.pciBus;
    fields.pciChannel = board.pciChannel;
    fields.slotNr = board.slotNr;
    fields.interfaceIndex = board.pciChannel;
    // boardInfo is overwritten by the next board's answer, so the unit has to be built before
    // another board is asked.
    const HwUnitModel::Unit unit = model->AppendUnit(list, fields, boardInfo, board.pciChannel);
    for (int i = 0; i < unit.subUnitUuids.size(); ++i)
        emit Log(QString("Forcing HwSubUnit %1 connector value to %2.").arg(unit.subUnitUuids.at(i)).arg(i),
                 VelLog::Debug);
}

VelRes ProbesIntfRemote::SendHwUuids(const PciBoard& board)
{
    VelRes res;
    HwUnitModel::Unit unit;
    // A board without a unit in the model has no uuids to receive and counts as success.
    if (!model->FindUnit(board.pciChannel, unit))
        return res;
    KComCmd_HwUuids cmd;
    // Uuids travel as signed 32-bit numbers with the same bits: 0xFFFFFFFF is sent as -1.
    cmd.Payload().setHwUnit(int32_t(unit.uuid));
    std::vector<int32_t> subUnits;
    for (quint32 uuid : unit.subUnitUuids)
        subUnits.push_back(int32_t(uuid));
    cmd.Payload().SetSubUnits(subUnits);
    if (!Exchange(cmd, GetKComIntf(quint32(board.pciChannel))))
        res.AddError(KsErr::PciHwUuidsSendFailed);
    return res;
}

bool ProbesIntfRemote::Exchange(const KComCmd& cmd, KComIntf* encoder)
{
    // Armed before the send, so a reply that comes back at once is not missed.
    wait.Arm(cmd.getSequenceNr());
    if (!encoder) {
        // Replaces the sequence number armed above, as no reply can come for a command that was
        // not sent.
        wait.Arm(0);
        return false;
    }
    encoder->Encode(cmd);
    return wait.Wait(ReplyTimeout()) != HwReplyWait::Outcome::TimedOut;
}

void ProbesIntfRemote::HwMsgHandler(HwMsg* msg)
{
    bool completed = false;
    if (msg->getType() == HwMsgSystemInfo::kType) {
        const auto* info = static_cast<const HwMsgSystemInfo*>(msg);
        // The copy is passed in as a function so that it is made under the wait's lock, before the
        // waiting thread goes on to read boardInfo.
        completed =
            wait.Complete(msg->getSequenceNr(), true, [this, info] { boardInfo = info->getSystemInfo(); });
    } else if (msg->getType() == HwMsgCmdAck::kType) {
        completed = wait.CompleteAck(*msg);
    }
    if (completed)
        msg->setHandled(true);
}

void ProbesIntfRemote::ClearVirtualProbes()
{
    // Each encoder lets go of its probe before the probe is destroyed; otherwise a later send
    // would call into freed memory. Channels that no longer exist yield null and are skipped.
    for (auto& entry : virtualProbes) {
        if (KComIntf* encoder = GetKComIntf(quint32(entry.first)))
            encoder->SetSendCallback(nullptr, nullptr);
    }
    virtualProbes.clear();
}
