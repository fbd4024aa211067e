/*
 * Reaches a box's capture boards over PCIe, with one virtual probe per channel through which that
 * channel's encoder sends its frames. Open builds the link; Init then enumerates the boards,
 * compares the result with the stored units, settles which list the model keeps and sends the
 * boards their uuids. A command goes from Exchange into the encoder, from there through
 * SendToProbe to the virtual probe, and Exchange waits for the reply. The map virtualProbes, keyed
 * by channel number, is shared by these steps, and its probes must be unhooked from the encoders
 * before they go.
 */
#include "probes/ProbesIntfRemote.h"

#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/embsw/VirtualProbeRemote.h"
#include "hwlink/pcie/KComLinkPci.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/PciDriver.h"
#include "hwlink/pcie/PciIntf.h"
#include "kcom/KComCommands.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmUserSessions.h"
#include "startup/KsStartup.h"

ProbesIntfRemote::ProbesIntfRemote(QObject* parent) : ProbesIntf(parent) {}

ProbesIntfRemote::~ProbesIntfRemote()
{
    // Called from here because a virtual call made in the base's destructor would no longer reach
    // this class's Close, and the encoders would keep their callbacks.
    Close();
}

VelRes ProbesIntfRemote::Open()
{
    // Opening twice starts from the closed state: the old encoders are unhooked while their link
    // can still be asked for them, before the assignment below replaces it.
    Close();
    // A child, so that its log lines and the PCIe interface's travel up through this object.
    link = std::make_unique<KComLinkPci>(this);
    return ProbesIntf::Open();
}

void ProbesIntfRemote::Close()
{
    // Must come first: the encoders are looked up through the link, so they have to be unhooked
    // before the base closes.
    DropVirtualProbes();
    ProbesIntf::Close();
}

PciIntf* ProbesIntfRemote::getPciIntf() const
{
    // Gives null both when there is no link and when the link is of another kind.
    auto* pci = dynamic_cast<KComLinkPci*>(link.get());
    return pci ? pci->getPciIntf() : nullptr;
}

KComIntf* ProbesIntfRemote::GetKComIntf(qint32 key)
{
    PciIntf* pci = getPciIntf();
    return pci ? pci->GetKComIntf(key) : nullptr;
}

VelRes ProbesIntfRemote::StartUp(KsStartup* startup)
{
    if (hwUnits && startup) {
        for (RmHwUnit* unit : *hwUnits)
            unit->setDrpFolder(startup->getTransceiverDrpFolder(unit->getPciBus()));
    }
    return VelRes();
}

VelRes ProbesIntfRemote::WriteFirmwarePage(quint32 target, bool, bool, quint32 address, const QByteArray&)
{
    VelRes res;
    // The target is printed in decimal and the address as eight hex digits padded with zeros, so
    // 0x40 reads 0x00000040.
    res.AddEntry(KsErr::ProbeFwPageWriteFailed,
                 QString("A Karvo has no probe flash to program: its boards are updated by the start-up "
                         "from StartUp.cfg (target %1, address 0x%2).")
                     .arg(target)
                     .arg(address, 8, 16, QChar('0')));
    return res;
}

int ProbesIntfRemote::SendToProbe(void* probe, const uint8_t* frame, uint32_t length)
{
    // The pointer is the one EnumerateBoard handed to SetSendCallback as a VirtualProbeRemote*;
    // the cast back from void* holds only as long as exactly that type is registered.
    return static_cast<VirtualProbeRemote*>(probe)->SendEmbSwCmd(frame, length);
}

VirtualProbeRemote* ProbesIntfRemote::getVirtualProbe(int channelNr) const
{
    auto it = virtualProbes.find(channelNr);
    // The downcast relies on EnumerateBoard storing VirtualProbeRemote objects under these keys.
    // The map keeps ownership, and enumerating the channel again deletes the probe returned here.
    return it == virtualProbes.end() ? nullptr : static_cast<VirtualProbeRemote*>(it->second);
}

VelRes ProbesIntfRemote::Init(QList<RmHwUnit*>* hwUnitList, RmLogicalUnits* logicalUnitList,
                              RmUserSessions* sessions, RmSystemInfo* info)
{
    ProbesIntf::Init(hwUnitList, logicalUnitList, sessions, info);
    VelRes res;
    if (!hwUnits || !logicalUnits || !userSessions)
        return res;
    // A scratch list of raw units, so each path from here on runs down to the ClearHwUnitList at
    // the end instead of returning early.
    QList<RmHwUnit*> detected;
    res.Append(BuildDetectedList(detected));
    if (!res.HasError()) {
        const VelRes loaded = LoadHwUnitsCfg(*hwUnits);
        if (loaded.HasError()) {
            // The model then holds the hardware as found, and the files stay as they are.
            res.Append(loaded);
            res.Append(BuildDetectedList(*hwUnits));
        } else {
            // On a match the model keeps the loaded units with their stored uuids. Otherwise the
            // boards are enumerated again straight into the model, which also gives them new
            // virtual probes.
            if (!HwUnitListsEqual(*hwUnits, detected)) {
                RetireRmCfgFiles();
                res.Append(BuildDetectedList(*hwUnits));
            }
            if (!res.HasError()) {
                // Failures of the files are not the probe interface's.
                SaveHwUnitsCfg(*hwUnits);
                logicalUnits->Load();
                userSessions->Load();
                for (const PciBoard* board : getPciIntf()->getBoards()) {
                    // Sent only now because the uuids are settled only now: the stored ones after
                    // a match, fresh ones after a rebuild. The first board that fails ends the
                    // loop.
                    res.Append(SendHwUuids(*board));
                    if (res.HasError())
                        break;
                }
            }
        }
    }
    ClearHwUnitList(detected);
    return res;
}

VelRes ProbesIntfRemote::BuildDetectedList(QList<RmHwUnit*>& list)
{
    VelRes res;
    ClearHwUnitList(list);
    DropVirtualProbes();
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

VelRes ProbesIntfRemote::EnumerateBoard(const PciBoard& board, QList<RmHwUnit*>& list)
{
    VelRes res;
    bool answered = false;
    {
        KComCmd_GetSystemInfo cmd;
        PciChannel* channel = getPciIntf()->GetChannel(board.pciChannel);
        KComIntf* encoder = channel ? channel->getKComIntf() : nullptr;
        if (encoder) {
            auto* probe = new VirtualProbeRemote(channel->getDriver());
            auto previous = virtualProbes.find(board.pciChannel);
            // The map holds raw pointers, so the former probe of this channel is closed and
            // deleted before its slot is overwritten.
            if (previous != virtualProbes.end()) {
                previous->second->Close();
                delete previous->second;
            }
            virtualProbes[board.pciChannel] = probe;
            // Hooked up before the exchange below, since the command's own frame already travels
            // through this callback.
            encoder->SetSendCallback(&ProbesIntfRemote::SendToProbe, probe);
        }
        // Without an encoder the exchange counts as not answered, so a missing channel and a
        // silent board end in the same error.
        answered = Exchange(cmd, encoder).answered;
    }
    if (answered)
        BuildUnit(board, list);
    else
        res.AddError(KsErr::PciDevicesEnumerateFailed);
    return res;
}

void ProbesIntfRemote::BuildUnit(const PciBoard& board, QList<RmHwUnit*>& list)
{
    auto* unit = new RmHwUnit;
    unit->setPciBus(board.pciBus);
    unit->setPciChannel(board.pciChannel);
    unit->setSlotNr(board.slotNr);
    // The channel number doubles as the interface index and is the key GetKComIntf takes: a board
    // on channel 2 gets index 2 and its probe sits in virtualProbes[2]. The uuid below comes from
    // the counter and is no such key.
    unit->setInterfaceIndex(board.pciChannel);
    unit->setUuid(KsUuidCounter::Instance().Next().getValue());
    list.append(unit);
    BuildSubUnits(quint32(board.pciChannel), unit);
}

VelRes ProbesIntfRemote::SendHwUuids(const PciBoard& board)
{
    VelRes res;
    const RmHwUnit* unit = FindHwUnit(*hwUnits, board.pciChannel);
    if (!unit)
        return res;
    KComCmd_HwUuids cmd;
    cmd.Payload().setHwUnit(int32_t(unit->getUuid()));
    // Collected in index order, so the position in the list is the sub-unit's index.
    std::vector<int32_t> subUnits;
    for (int i = 0; i < unit->getNrOfHwSubUnits(); ++i)
        subUnits.push_back(int32_t(unit->GetHwSubUnit(i)->getUuid()));
    cmd.Payload().SetSubUnits(subUnits);
    // A board that refuses its uuids has them no more than one that never answered.
    const Reply reply = Exchange(cmd, GetKComIntf(board.pciChannel));
    if (!reply.answered || !reply.acknowledged)
        res.AddError(KsErr::PciHwUuidsSendFailed);
    return res;
}

ProbesIntf::Reply ProbesIntfRemote::Exchange(const KComCmd& cmd, KComIntf* encoder)
{
    if (!encoder)
        return Reply();
    // Zero, the initial value, or a negative time-out selects GetPciTimeoutInMs; a set value of
    // 300 ms is used as 300.
    const unsigned long timeoutMs = replyTimeout.count() > 0 ? (unsigned long)(replyTimeout.count())
                                                             : (unsigned long)(GetPciTimeoutInMs());
    return SendAndWait(cmd, encoder, timeoutMs);
}

void ProbesIntfRemote::DropVirtualProbes()
{
    // Each encoder holds a bare pointer to its probe, so the callbacks are taken off before the
    // probes are cleared. If the link has no such channel, there is no encoder to unhook.
    for (const auto& entry : virtualProbes) {
        if (KComIntf* encoder = GetKComIntf(entry.first))
            encoder->SetSendCallback(nullptr, nullptr);
    }
    ClearVirtualProbes();
}
