#include "capture/CcCmdHandler.h"

CcCmdHandler::CcCmdHandler(CaptureControl* captureControl, QObject* parent)
    : VelCmdHandler(parent), captureControl(captureControl)
{
}

void CcCmdHandler::Handle(VelCmd*) {}
