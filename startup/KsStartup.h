#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/KsStartupFeedback.h"

// Brings up the hardware after a start: prepares the start-up configuration, attaches the
// hardware and, when asked, configures the boards.
class KsStartup : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KsStartup(QObject* parent = nullptr);

    VelRes Run(bool configureBoards, KsStartupFeedback* feedback);

signals:
    // The board configuration ended without a reboot to program.
    void Done();

protected:
    // The steps of a run; a step with an error ends the run.
    virtual VelRes Attach() = 0;
    virtual VelRes ConfigureBoards(KsStartupFeedback* feedback) = 0;
};
