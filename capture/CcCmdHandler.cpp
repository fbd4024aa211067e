#include "capture/CcCmdHandler.h"

void CcCmdHandler::Handle(VelCmd*) {}
