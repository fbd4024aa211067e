#pragma once

#include "probesw/core/MboxMsg.h"

#include <list>
#include <memory>

// Messages the probe software has queued for the host mailbox, oldest first.
// One per probe; appended to and drained only on that probe's software thread.
using HostTxQueue = std::list<std::unique_ptr<MboxMsg>>;
