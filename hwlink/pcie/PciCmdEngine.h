#pragma once

#include "hwlink/msg/HwSink.h"

#include <QObject>

// The command engine of the box's PCIe side as the PCIe link sees it: queues the channels'
// hardware commands (sample data) for a worker thread of its own and hands each to its sink
// from there. The engine (KsEnginePci) lives with the other command engines above this
// library, so the server installs the factory that makes it before it opens the link.
class PciCmdEngine : public QObject, public HwCmdSink
{
    Q_OBJECT
public:
    using Factory = PciCmdEngine* (*)();

    explicit PciCmdEngine(QObject* parent = nullptr) : QObject(parent) {}

    // Process-wide; set once at start, before any link opens.
    static void SetFactory(Factory factory);
    // A new engine without parent, or null while no factory is installed.
    static PciCmdEngine* Create();

    // Where the commands go, on the worker; not owned, set before the first command. Without
    // one they are dropped.
    void setSink(HwCmdSink* value) { sink = value; }
    // Any thread: queues the command.
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override = 0;

protected:
    HwCmdSink* getSink() const { return sink; }

private:
    HwCmdSink* sink = nullptr;
};
