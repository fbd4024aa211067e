#pragma once

#include "kcom/KComActionEncoder.h"

// The KCom command encoder of one probe or board unit. The probe interface installs the send
// callback when it creates the unit's virtual probe; Encode then hands each finished frame to
// it on the encoding thread.
class KComIntf : public KComCmdEncoder
{
};
