#pragma once

#include "base/VelCmdHandler.h"
#include "base/VelLog.h"

class HwUnit;

// Second handler of a hardware-unit chain: register-access commands on its hardware unit.
// No register command exists yet, so every command goes on to the management engine.
class HwCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    HwCmdHandler(HwUnit* hwUnit, QObject* parent = nullptr);

    void Handle(VelCmd* cmd) override;

signals:
    void Log(QString text, VelLog::MessageType type, bool msgBox);

private:
    HwUnit* hwUnit;
};
