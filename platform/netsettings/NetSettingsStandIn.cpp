// The stand-in is header-only; this unit gives the library its one object
// and checks that the header stands on its own.
#include "platform/netsettings/NetSettingsStandIn.h"
