#include "hwlink/HwCmdHandler.h"

HwCmdHandler::HwCmdHandler(HwUnit* hwUnit, QObject* parent) : VelCmdHandler(parent), hwUnit(hwUnit) {}

void HwCmdHandler::Handle(VelCmd*) {}
