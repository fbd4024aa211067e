#pragma once

#include "probes/ProbesIntf.h"

#include <chrono>

class KComLinkPci;
class PciIntf;
class VirtualProbeRemote;
struct PciBoard;

// Box mode: the capture boards in the box's PCIe slots. Open brings up the PCIe link, which
// detects the boards and opens one channel per board; Init asks every board for its system
// information over its channel, builds the hardware units from the answers, reconciles them
// with HwUnits.cfg (rebuilding the three resource files when the hardware changed, the old
// ones kept as backups) and tells every board the uuids of its unit and sub-units.
//
// Init and StartUp run on the box start-up's thread; the replies come on the PCIe link's
// message queue and complete the base's exchange.
class ProbesIntfRemote : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfRemote(QObject* parent = nullptr);
    ~ProbesIntfRemote() override;

    VelRes Open() override;
    // Unhooks the channels' encoders from the virtual probes, then the base's Close.
    void Close() override;
    VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* userSessions,
                RmSystemInfo* systemInfo) override;
    // Each unit's DRP folder: the one of the PciSlot entry of its PCI address; always succeeds.
    VelRes StartUp(KsStartup* startup) override;
    // Refuses every chunk: a box has no probe flash to program, its boards get their firmware
    // and software from the start-up (StartUp.cfg).
    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    // The KCom encoder of the PCIe channel with that number; null without such a channel.
    KComIntf* GetKComIntf(qint32 key) override;
    bool isLocal() const override { return false; }

    // Null until Open.
    PciIntf* getPciIntf() const;
    // The reply time-out of the exchanges: GetPciTimeoutInMs unless set.
    void setReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout = timeout; }
    VirtualProbeRemote* getVirtualProbe(int channelNr) const;

private:
    // Enumerates every detected board into the list, which is emptied first; stops at the
    // first board that does not answer.
    VelRes BuildDetectedList(QList<RmHwUnit*>& list);
    VelRes EnumerateBoard(const PciBoard& board, QList<RmHwUnit*>& list);
    void BuildUnit(const PciBoard& board, QList<RmHwUnit*>& list);
    VelRes SendHwUuids(const PciBoard& board);
    // Not answered without an encoder.
    Reply Exchange(const KComCmd& cmd, KComIntf* encoder);
    void DropVirtualProbes();
    // The send callback of a channel's KCom encoder: the frame goes to the board's virtual probe.
    static int SendToProbe(void* probe, const uint8_t* frame, uint32_t length);

    std::chrono::milliseconds replyTimeout{0};
};
