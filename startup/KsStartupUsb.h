#pragma once

#include "startup/KsStartup.h"

// The start-up of a USB probe that was just attached. No probe bundle or probe start-up
// exists yet, so a run has nothing to do.
class KsStartupUsb : public KsStartup
{
    Q_OBJECT
public:
    explicit KsStartupUsb(QObject* parent = nullptr);

protected:
    VelRes Attach() override;
    VelRes ConfigureBoards(KsStartupFeedback* feedback) override;
};
