#include "resources/ProbeBundle.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterProbeBundle()
{
    Q_INIT_RESOURCE(ProbeBundle);
}

static void UnregisterProbeBundle()
{
    Q_CLEANUP_RESOURCE(ProbeBundle);
}

void ProbeBundle::Register()
{
    RegisterProbeBundle();
}

void ProbeBundle::Unregister()
{
    UnregisterProbeBundle();
}
