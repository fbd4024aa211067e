#pragma once

#include <QObject>

class HwCmd;

// The command engine of the box's PCIe side as the PCIe link sees it: queues the channels'
// hardware commands (sample data) for a worker thread of its own and emits each on
// HwCmdSignal from there. The engine (KsEnginePci) lives with the other command engines above
// this library, so the server installs the factory that makes it before it opens the link.
class PciCmdEngine : public QObject
{
    Q_OBJECT
public:
    using Factory = PciCmdEngine* (*)();

    explicit PciCmdEngine(QObject* parent = nullptr) : QObject(parent) {}

    // Process-wide; set once at start, before any link opens.
    static void SetFactory(Factory factory);
    // A new engine without parent, or null while no factory is installed.
    static PciCmdEngine* Create();

signals:
    void HwCmdSignal(HwCmd* cmd);

public slots:
    // Takes ownership of the command.
    virtual void QueueCmd(HwCmd* cmd) = 0;
};
