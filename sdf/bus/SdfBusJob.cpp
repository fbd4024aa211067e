#include "sdf/bus/SdfBusJob.h"

#include "sdf/bus/SdfBusOperations.h"
#include "sdf/bus/SdfFileLock.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfIntf.h"
#include "sdf/format/SignalDataBaseDecoder.h"

#include <QThreadPool>

namespace {

// Bus jobs wait for each other's file locks and their encoders run their
// splits on the global pool: running the jobs on a pool of their own keeps
// waiting jobs from taking every global thread that the encoders need.
QThreadPool& JobPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

} // namespace

SdfBusJob::SdfBusJob(const QString& path)
    : m_path(path), m_decoder(std::make_unique<SignalDataBaseDecoder>()),
      m_busOperations(std::make_unique<SdfBusOperations>(m_decoder.get()))
{
}

SdfBusJob::~SdfBusJob()
{
    Wait();
}

bool SdfBusJob::CreateBus(const QList<uint32_t>& signalIds, uint32_t newBusId)
{
    if (!m_done)
        return false;
    m_signalIds = signalIds;
    m_newBusId = newBusId;
    return Start(Create);
}

bool SdfBusJob::ExpandBus(uint32_t busId, const QList<uint32_t>& newIds)
{
    if (!m_done)
        return false;
    m_busId = busId;
    m_newIds = newIds;
    return Start(Expand);
}

bool SdfBusJob::SwapBus(uint32_t busId, uint32_t newBusId)
{
    if (!m_done)
        return false;
    m_busId = busId;
    m_newBusId = newBusId;
    return Start(Swap);
}

bool SdfBusJob::Wait(int msecs)
{
    if (!m_finished.tryAcquire(1, msecs))
        return false;
    m_finished.release();
    return true;
}

bool SdfBusJob::Start(Operation operation)
{
    m_finished.acquire();
    m_result.Clear();
    m_progress = 0;
    m_done = false;
    JobPool().start([this, operation] { Task(operation); });
    return true;
}

void SdfBusJob::Task(Operation operation)
{
    {
        // Held from the open on, so that the file is never seen half appended
        // to by another operation.
        SdfFileLock lock(m_path);
        const int opened = m_decoder->Open(SdfFileLocal(m_path));
        if (opened != 0) {
            m_result.AddEntry(quint32(opened), QStringLiteral("The sample-data file %1 cannot be opened: %2.")
                                                   .arg(m_path, SdfIntf::OpenFailureText(m_path, opened)));
        } else {
            int code = -1;
            switch (operation) {
            case Create:
                code = m_busOperations->CreateBus(m_signalIds, &m_newBusId, &m_progress);
                break;
            case Expand:
                code = m_busOperations->ExpandBus(m_busId, &m_newIds, &m_progress);
                break;
            case Swap:
                code = m_busOperations->SwapBus(m_busId, &m_newBusId, &m_progress);
                break;
            }
            if (code != 0)
                m_result.AddEntry(ErrorOperation, m_busOperations->LastError());
            m_decoder->Close();
        }
    }
    m_done = true;
    m_finished.release();
}
