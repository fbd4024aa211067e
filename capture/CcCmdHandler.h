#pragma once

#include "base/VelCmdHandler.h"
#include "base/VelLog.h"

class CaptureControl;

// First handler of a hardware-unit chain: the capture commands of its capture control.
class CcCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    CcCmdHandler(CaptureControl* captureControl, QObject* parent = nullptr);

    // No capture command is carried out yet: every command goes on down the chain.
    void Handle(VelCmd* cmd) override;

signals:
    void Log(QString text, VelLog::MessageType type, bool msgBox);

private:
    CaptureControl* captureControl;
};
