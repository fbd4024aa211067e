#pragma once

#include "base/VelCmdHandler.h"
#include "base/VelLog.h"

class HwUnit;

// Second handler of a hardware-unit engine's chain: runs register-access commands on the
// engine's hardware unit; every other command goes on down the chain.
class HwCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    HwCmdHandler(HwUnit* hwUnit, QObject* parent = nullptr);

    void Handle(VelCmd* cmd) override;

signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    HwUnit* hwUnit; // not owned; the engine owns both
};
