#pragma once

#include "base/VelRes.h"

#include <QList>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class SdfBusOperations;
class SignalDataBaseDecoder;

// One bus operation on a sample-data file, run as a task on a pool of the bus jobs:
// the file is opened, the operation runs, and the outcome is kept in
// Result(). The caller polls IsDone() and Progress() (0 to 100) while it
// waits; the destructor waits for a task still running.
//
// The error entries carry a text that names the file or signal at fault;
// a failed operation has the code 0xFFFFFFFF.
class SdfBusJob
{
public:
    static constexpr quint32 ErrorOperation = 0xFFFFFFFF;

    // path: the file on the server's disk.
    explicit SdfBusJob(const QString& path);
    ~SdfBusJob();
    SdfBusJob(const SdfBusJob&) = delete;
    SdfBusJob& operator=(const SdfBusJob&) = delete;

    // Each starts the task; false (and nothing starts) while one runs.
    bool CreateBus(const QList<uint32_t>& signalIds, uint32_t newBusId = 0);
    bool ExpandBus(uint32_t busId, const QList<uint32_t>& newIds = QList<uint32_t>());
    bool SwapBus(uint32_t busId, uint32_t newBusId = 0);

    bool IsDone() const { return m_done; }
    // Waits up to msecs (-1: without limit); true when the task has ended.
    bool Wait(int msecs = -1);
    int8_t Progress() const { return m_progress; }

    // Valid once done.
    const VelRes& Result() const { return m_result; }
    uint32_t NewBusId() const { return m_newBusId; }
    QList<uint32_t> NewIds() const { return m_newIds; }
    QString Path() const { return m_path; }

private:
    enum Operation
    {
        Create,
        Expand,
        Swap
    };
    bool Start(Operation operation);
    void Task(Operation operation);

    QString m_path;
    std::unique_ptr<SignalDataBaseDecoder> m_decoder;
    std::unique_ptr<SdfBusOperations> m_busOperations;
    QList<uint32_t> m_signalIds;
    uint32_t m_busId = 0;
    uint32_t m_newBusId = 0;
    QList<uint32_t> m_newIds;
    VelRes m_result;
    std::atomic<int8_t> m_progress{0};
    std::atomic<bool> m_done{true};
    QSemaphore m_finished{1};
};
