/*
 * Sends KCom commands for one capture and blocks the sender until the hardware answers or refuses,
 * the time-out passes or the probe goes. SendAndWait notes the sequence number and waits;
 * Acknowledge, Refuse and AcknowledgePending run on the message path, store the answer and wake
 * it. encoderMutex covers the encoder pointer and the send, mutex covers the wait and its answer.
 * Where both are held, encoderMutex is taken first, an order that changes must keep to avoid a
 * deadlock.
 */
#include "capture/CcContext.h"

#include "capture/CaptureControl.h"
#include "capture/CcStates.h"
#include "capture/EncodeRawSamples.h"
#include "capture/KsCmdEyeScan.h"
#include "capture/RawDataStore.h"
#include "capture/RawFiles.h"
#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/KComIntf.h"
#include "kcom/KComAction.h"

#include <QDeadlineTimer>
#include <QFileInfo>

CcContext::CcContext(CaptureControl* owner, RmNotifyIntf* irq, KComIntf* kcomIntf)
    : owner(owner), irq(irq), kcomIntf(kcomIntf), state(&CcIdle::Instance()),
      storeRawTimeStamps(std::make_unique<RawDataStore>()), storeRawSamples(std::make_unique<RawDataStore>())
{
}

CcContext::~CcContext() = default;

EncodeRawSamples& CcContext::getEncoder()
{
    if (!encoder) {
        encoder = std::make_unique<EncodeRawSamples>();
        // The run's finished command goes to the engine that serves the context when the run
        // ends, which is another one once the session has reconnected. Called on the pool
        // thread, before the run clears its flag, so the context (whose destruction waits for
        // that flag) is still there.
        encoder->setFinishedSink([this](std::unique_ptr<KsCmd> cmd) {
            if (CaptureControl* control = getOwner())
                control->PostCmd(std::move(cmd));
        });
    }
    return *encoder;
}

void CcContext::setCaptureConfig(std::unique_ptr<CaptureConfigKarvo> config)
{
    captureConfig = std::move(config);
    const QString folder =
        captureConfig ? QFileInfo(captureConfig->getSamplesFile()).absolutePath() : QString();
    WithLock([&] { captureInfo.setOutputFolder(folder); });
}

QString CcContext::RawFileName(const QString& suffix) const
{
    if (!captureConfig)
        return QString();
    return RawFiles::Name(captureConfig->getSamplesFile(), suffix);
}

bool CcContext::SendAndWait(std::unique_ptr<KComCmd> cmd, VelRes& res)
{
    {
        // Held for the send only: a detach of the probe waits for it, and then the encoder
        // goes.
        std::lock_guard<std::mutex> sending(encoderMutex);
        if (!kcomIntf) {
            res.AddError(KsErr::PciKComInterfaceNotFound);
            WithLock([this] { success = false; });
            return false;
        }
        {
            // The number is noted and the previous answer cleared before Encode, because the reply
            // can arrive while Encode still runs. Noted afterwards, it would find no match and the
            // wait would run into its time-out.
            QMutexLocker lock(&mutex);
            pendingSequenceNr.store(cmd->getSequenceNr());
            acknowledged = false;
            refusal = VelRes();
        }
        kcomIntf->Encode(*cmd);
    }
    cmd.reset();

    CaptureControl* control = getOwner();
    QDeadlineTimer deadline(control ? control->ReplyTimeoutMs() : KsDbgCfg::PciTimeoutInMs());
    QMutexLocker lock(&mutex);
    // An answer that came before this point skips the wait. The loop absorbs spurious wake-ups,
    // and since the deadline is one fixed moment, waking early does not extend it.
    while (!acknowledged && !probeGone) {
        if (!answered.wait(&mutex, deadline))
            break;
    }
    if (!acknowledged)
        success = false;
    res.Append(refusal);
    refusal = VelRes();
    return acknowledged;
}

void CcContext::DetachProbe()
{
    {
        std::lock_guard<std::mutex> sending(encoderMutex);
        kcomIntf = nullptr;
        lostWithProbe.store(true);
    }
    QMutexLocker lock(&mutex);
    probeGone = true;
    answered.wakeAll();
}

void CcContext::BindProbe(KComIntf* encoder)
{
    std::lock_guard<std::mutex> sending(encoderMutex);
    if (encoder == kcomIntf)
        return;
    kcomIntf = encoder;
    QMutexLocker lock(&mutex);
    // A new encoder makes waits possible again, while lostWithProbe stays set. With null,
    // probeGone is true only after an earlier detach.
    probeGone = encoder == nullptr && lostWithProbe.load();
}

bool CcContext::Acknowledge(quint32 seqNr, const std::function<void()>& store)
{
    QMutexLocker lock(&mutex);
    const quint32 pending = pendingSequenceNr.load();
    // 0 stands for no wait, so a message numbered 0 never matches. With 7 pending, a message
    // numbered 6 returns false and store is not run.
    if (pending == 0 || seqNr != pending)
        return false;
    if (store)
        store();
    pendingSequenceNr.store(0);
    acknowledged = true;
    answered.wakeAll();
    return true;
}

// Going through Acknowledge sets the verdict and the entry before the waiter can wake, so
// SendAndWait returns true with success false.
bool CcContext::Refuse(quint32 seqNr, const VelResEntry& entry)
{
    return Acknowledge(seqNr, [&] {
        success = false;
        refusal.Append(entry);
    });
}

void CcContext::AcknowledgePending(const std::function<void()>& store)
{
    QMutexLocker lock(&mutex);
    if (store)
        store();
    pendingSequenceNr.store(0);
    acknowledged = true;
    answered.wakeAll();
}

EyeScanValueRouter& CcContext::EnsureEyeScanValueRouter()
{
    if (!eyeScanValueRouter)
        eyeScanValueRouter = std::make_unique<EyeScanValueRouter>();
    return *eyeScanValueRouter;
}

void CcContext::DeleteEyeScanValueRouter()
{
    eyeScanValueRouter.reset();
}
