/*
 * Builds the command that acknowledges a probe event, with its fixed type number.
 */
#include "services/KsCmdUsbProbeEventAck.h"

KsCmdUsbProbeEventAck::KsCmdUsbProbeEventAck() : KsCmd(kType, 0) {}
