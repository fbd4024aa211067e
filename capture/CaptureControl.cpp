#include "capture/CaptureControl.h"

#include "capture/CcContext.h"

CaptureControl::CaptureControl(quint32 sessionUuid, ResourceManagement* resourceManagement, KsIrq* irq,
                               KComIntf* probe, QObject* parent)
    : LoggingQObject(parent), sessionUuid(sessionUuid), resourceManagement(resourceManagement), irq(irq),
      probe(probe)
{
}

CaptureControl::~CaptureControl()
{
    qDeleteAll(contexts);
}

QList<CcContext*> CaptureControl::TakeContexts()
{
    QMutexLocker lock(&mutex);
    QList<CcContext*> taken = contexts.values();
    contexts.clear();
    for (CcContext* context : taken)
        context->setOwner(nullptr);
    return taken;
}

void CaptureControl::AddContexts(const QList<CcContext*>& added)
{
    QMutexLocker lock(&mutex);
    for (CcContext* context : added) {
        context->setOwner(this);
        if (CcContext* old = contexts.value(context->getCaptureUuid(), nullptr); old && old != context)
            delete old;
        contexts.insert(context->getCaptureUuid(), context);
    }
}

int CaptureControl::ContextCount() const
{
    QMutexLocker lock(&mutex);
    return contexts.size();
}

CcContext* CaptureControl::FindContext(quint32 captureUuid) const
{
    QMutexLocker lock(&mutex);
    return contexts.value(captureUuid, nullptr);
}

void CaptureControl::HandleCmd(HwCmd*) {}

void CaptureControl::HwMsgHandler(HwMsg*) {}
