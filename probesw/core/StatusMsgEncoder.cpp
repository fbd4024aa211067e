#include "probesw/core/StatusMsgEncoder.h"

StatusMsgEncoder::StatusMsgEncoder(HostTxQueue* queue) : queue_(queue) {}
