#pragma once

#include "capture/CaptureConfigKarvo.h"
#include "capture/CcRecords.h"
#include "kcom/IpType.h"

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CaptureControl;
class CcState;
class EncodeRawSamples;
class EyeScanValueRouter;
class KComCmd;
class KComIntf;
class RawDataStore;
class RmNotifyIntf;

// The state of one capture, or of one transceiver test on a link, between commands: its ids,
// its current state, the KCom command whose answer it awaits, and what the hardware answered
// last. Kept by one CaptureControl under the capture uuid (the capture unit's uuid).
//
// Two threads meet here: the engine's queue worker runs the states' command handling, which
// sends a KCom command and waits (SendAndWait); the hardware-message path stores the answer
// and ends the wait (Acknowledge). The mutex guards the wait and every field that an answer
// writes (success, a refusal, ackValue, the ranges, the capture information and failure, the
// IBERT states, the eye-scan router); WithLock gives either side that mutex for its reads and
// writes. The ids, the state and the pending sequence number are atomic, because capture
// control's lookups read them without the mutex. The raw stores are written by whichever
// thread runs the transfer state (sample data arrives on the thread that delivers it, the
// download commands on the queue worker), so they have a lock of their own (WithStores),
// taken per packet and never while a command waits for the hardware. Everything else belongs
// to the queue worker.
//
// The encoder is destroyed first: its destructor aborts a run in progress and waits for it,
// so no encoding outlives the context.
class CcContext
{
public:
    // Starts in CcIdle with every id 0.
    CcContext(CaptureControl* owner, RmNotifyIntf* irq, KComIntf* kcomIntf);
    ~CcContext();
    CcContext(const CcContext&) = delete;
    CcContext& operator=(const CcContext&) = delete;

    CaptureControl* getOwner() const { return owner.load(); }
    void setOwner(CaptureControl* value) { owner.store(value); }
    // The clients' notifications; may be null.
    RmNotifyIntf* getIrq() const { return irq; }
    KComIntf* getKComIntf() const
    {
        std::lock_guard<std::mutex> lock(encoderMutex);
        return kcomIntf;
    }
    // The probe has gone (its encoder is destroyed after this returns): nothing is sent from
    // now on, and a wait for its answer ends at once. What the probe held of the capture (its
    // configuration, its run, its samples) went with it for good: LostWithProbe.
    void DetachProbe();
    // The encoder of the probe that serves the context's link now: the one plugged in since a
    // detach (or none yet), given when the context moves to the session's next capture port.
    // Link queries (features, ranges, transceiver tests) reach that probe; a capture lost
    // with an earlier probe stays lost.
    void BindProbe(KComIntf* encoder);
    // True once a probe that held the capture has been detached: nothing is sent for the
    // capture itself any more (its start, its download, its delete on the hardware).
    bool LostWithProbe() const { return lostWithProbe.load(); }
    IpType getIpType() const { return ipType; }
    void setIpType(IpType value) { ipType = value; }
    quint32 getLinkUuid() const { return linkUuid.load(); }
    void setLinkUuid(quint32 value) { linkUuid.store(value); }
    quint32 getCaptureUuid() const { return captureUuid.load(); }
    void setCaptureUuid(quint32 value) { captureUuid.store(value); }
    CcState* getState() const { return state.load(); }
    void setState(CcState* value) { state.store(value); }
    // 0 when no answer is awaited.
    quint32 getPendingSequenceNr() const { return pendingSequenceNr.load(); }

    CaptureConfigKarvo* getCaptureConfig() const { return captureConfig.get(); }
    // Takes the record over (deleting the one stored before) and notes the folder of its
    // samples file as the capture's output folder.
    void setCaptureConfig(std::unique_ptr<CaptureConfigKarvo> config);

    // Under the stores' lock (WithStores).
    RawDataStore& getStoreRawSamples() { return *storeRawSamples; }
    RawDataStore& getStoreRawTimeStamps() { return *storeRawTimeStamps; }
    template <typename F> auto WithStores(F f) -> decltype(f())
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        return f();
    }
    // Created on first use.
    EncodeRawSamples& getEncoder();
    QFuture<VelRes>& getEncoderFuture() { return encoderFuture; }

    // Raw file names beside the samples file: "<folder>/<complete base name>" with ".rawi",
    // ".rawd" or ".rawt"; empty without a configuration.
    QString RawFileName(const QString& suffix) const;

    // Sends the command through the unit's KCom encoder and waits at most the hardware reply
    // time-out for its answer. The command is destroyed right after the send, so the
    // program-wide KCom command lock is free while the context waits: other senders go on,
    // and an answer whose handling needs a KCom command cannot deadlock. True when the answer
    // came; then success holds the hardware's verdict, and a refusal's entry (Refuse) is in
    // res. On a time-out success is false and the pending number stays, so a late answer is
    // still stored (it wakes nobody). Without an encoder nothing is sent, the result gets an
    // entry and false is returned.
    bool SendAndWait(std::unique_ptr<KComCmd> cmd, VelRes& res);
    // Message path: when seqNr is the awaited one, runs store under the mutex, ends the wait
    // and returns true.
    bool Acknowledge(quint32 seqNr, const std::function<void()>& store);
    // Message path, for an answer matched otherwise than by its sequence number: runs store
    // under the mutex and ends whatever wait there is.
    void AcknowledgePending(const std::function<void()>& store);
    // Message path: the probe software refused or failed the awaited command (a status of
    // severity error or above with its sequence number). Ends the wait like an answer, with
    // success false; SendAndWait adds the entry to the command's result. False when seqNr is
    // not the awaited one.
    bool Refuse(quint32 seqNr, const VelResEntry& entry);

    // Runs f with the mutex held.
    template <typename F> auto WithLock(F f) -> decltype(f())
    {
        QMutexLocker lock(&mutex);
        return f();
    }

    // Under the mutex (WithLock).
    bool getSuccess() const { return success; }
    void setSuccess(bool value) { success = value; }
    quint64 getAckValue() const { return ackValue; }
    void setAckValue(quint64 value) { ackValue = value; }
    CaptureRanges& getCaptureRanges() { return captureRanges; }
    CaptureInfo& getCaptureInfo() { return captureInfo; }
    // What went wrong after the client's last command: a failed download or encoding, a
    // download shorter than announced. Reported with every capture-information request of
    // the finished capture, so the client reads it in LastError.
    VelRes& getCaptureFailure() { return captureFailure; }
    QList<CcIbertChannelState>& getIbertStates() { return ibertStates; }
    // Null while no value stream or eye-scan start uses it.
    EyeScanValueRouter* getEyeScanValueRouter() const { return eyeScanValueRouter.get(); }
    EyeScanValueRouter& EnsureEyeScanValueRouter();
    void DeleteEyeScanValueRouter();

private:
    std::atomic<CaptureControl*> owner; // not owned; changes when the context moves
    RmNotifyIntf* irq;                  // not owned
    // Not owned; may be null for a unit without a probe, and becomes null when the probe goes.
    // Under encoderMutex, held for a send (never for the wait that follows it).
    KComIntf* kcomIntf;
    mutable std::mutex encoderMutex;
    bool probeGone = false; // under mutex: no encoder since a detach, a wait ends at once
    std::atomic<bool> lostWithProbe{false};
    IpType ipType = IpType::Default;
    std::unique_ptr<CaptureConfigKarvo> captureConfig;
    std::atomic<quint32> linkUuid{0};
    std::atomic<quint32> captureUuid{0};
    std::atomic<CcState*> state;
    std::atomic<quint32> pendingSequenceNr{0}; // written under mutex

    QMutex mutex;
    QWaitCondition answered;
    bool acknowledged = false; // the awaited answer has come
    bool success = false;
    VelRes refusal; // of the awaited command; cleared at each send
    quint64 ackValue = 0;
    CaptureRanges captureRanges;
    CaptureInfo captureInfo;
    QList<CcIbertChannelState> ibertStates;
    std::unique_ptr<EyeScanValueRouter> eyeScanValueRouter;
    VelRes captureFailure;

    std::mutex storeMutex; // guards the two stores
    std::unique_ptr<RawDataStore> storeRawTimeStamps;
    std::unique_ptr<RawDataStore> storeRawSamples;
    QFuture<VelRes> encoderFuture;
    // Last: destroyed first (see above).
    std::unique_ptr<EncodeRawSamples> encoder;
};
