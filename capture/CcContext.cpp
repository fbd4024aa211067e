#include "capture/CcContext.h"

#include "capture/CaptureControl.h"
#include "capture/CcStates.h"
#include "capture/KsCmdEyeScan.h"
#include "capture/RawFiles.h"
#include "hwlink/KComIntf.h"
#include "kcom/KComAction.h"
#include "server/KsDbgCfg.h"
#include "server/KsErrorCodes.h"

#include <QDeadlineTimer>
#include <QFileInfo>

CcContext::CcContext(CaptureControl* owner, KsIrq* irq, KComIntf* kcomIntf)
    : owner(owner), irq(irq), kcomIntf(kcomIntf), state(&CcIdle::Instance())
{
}

CcContext::~CcContext() = default;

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
    if (!kcomIntf) {
        res.AddError(KsErr::PciKComInterfaceNotFound);
        WithLock([this] { success = false; });
        return false;
    }
    {
        QMutexLocker lock(&mutex);
        pendingSequenceNr.store(cmd->getSequenceNr());
        acknowledged = false;
    }
    kcomIntf->Encode(*cmd);
    cmd.reset();

    CaptureControl* control = getOwner();
    QDeadlineTimer deadline(control ? control->ReplyTimeoutMs() : KsDbgCfg::PciTimeoutInMs());
    QMutexLocker lock(&mutex);
    while (!acknowledged) {
        if (!answered.wait(&mutex, deadline))
            break;
    }
    if (!acknowledged)
        success = false;
    return acknowledged;
}

bool CcContext::Acknowledge(quint32 seqNr, const std::function<void()>& store)
{
    QMutexLocker lock(&mutex);
    const quint32 pending = pendingSequenceNr.load();
    if (pending == 0 || seqNr != pending)
        return false;
    if (store)
        store();
    pendingSequenceNr.store(0);
    acknowledged = true;
    answered.wakeAll();
    return true;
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
