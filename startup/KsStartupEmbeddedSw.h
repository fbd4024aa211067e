#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/KsBoxSettings.h"
#include "startup/SwUpdateCfg.h"

class KsStartupFeedback;
class PciBoardAccess;

// One EmbeddedSw entry of a board at start-up: loads the entry's image when the board runs
// another revision of its embedded software, then checks the revision that runs.
class KsStartupEmbeddedSw : public LoggingQObject
{
    Q_OBJECT
public:
    KsStartupEmbeddedSw(const SwUpdateCfg* cfg, PciBoardAccess* driver, const KsBoxSettings& settings,
                        QObject* parent);

    VelRes Run(KsStartupFeedback* feedback);

private:
    // Whether the board runs another revision than the entry's; the read's entries when it fails.
    VelResV<bool> NeedsUpdate();
    VelRes Update(KsStartupFeedback* feedback);
    VelRes CheckRevision();

    const SwUpdateCfg* cfg;
    PciBoardAccess* driver;
    KsBoxSettings settings;
};
