/*
 * Tags the command with its kind; both flags start out false.
 */
#include "probes/KsCmdUsbProbeEvent.h"

KsCmdUsbProbeEvent::KsCmdUsbProbeEvent() : KsCmd(kType, 0) {}
