/*
 * Builds the probe plug event command with its fixed type number.
 */
#include "services/KsCmdUsbProbeEvent.h"

KsCmdUsbProbeEvent::KsCmdUsbProbeEvent() : KsCmd(kType, 0) {}
