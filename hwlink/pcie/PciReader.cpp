/*
 * Runs a worker on its own thread and ends it again. The worker's loop starts through a queued
 * signal, while Stop calls the worker directly, because a queued call would wait behind that loop.
 */
#include "hwlink/pcie/PciReader.h"

#include "hwlink/pcie/PciReaderWorker.h"

#include <QThread>

PciReader::PciReader(PciDriver* driver, PciChannel* channel)
    : worker(new PciReaderWorker(driver, channel)), thread(new QThread)
{
    thread->setObjectName("PciReaderWorker");
    worker->moveToThread(thread);
    connect(this, &PciReader::StartWorker, worker, &PciReaderWorker::Run);
    // Emitted on the reader thread, where nothing queues behind a busy loop.
    connect(worker, &PciReaderWorker::Log, this, &PciReader::Log, Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
    emit StartWorker();
}

PciReader::~PciReader()
{
    // A QThread must not be deleted while it runs.
    if (!Stop())
        return;
    delete worker;
    delete thread;
}

bool PciReader::Stop()
{
    if (!running)
        return true;
    worker->Stop();
    thread->quit();
    if (!thread->wait(kStopWaitMs))
        return false;
    // After a time-out running stays true, so a later Stop tries again.
    running = false;
    return true;
}
