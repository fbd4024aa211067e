#include "gui/VelBaseIcons.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterBaseIcons()
{
    Q_INIT_RESOURCE(VelBaseIcons);
}

static void UnregisterBaseIcons()
{
    Q_CLEANUP_RESOURCE(VelBaseIcons);
}

void VelBaseIcons::Register()
{
    RegisterBaseIcons();
}

void VelBaseIcons::Unregister()
{
    UnregisterBaseIcons();
}
