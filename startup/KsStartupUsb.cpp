#include "startup/KsStartupUsb.h"

KsStartupUsb::KsStartupUsb(QObject* parent) : KsStartup(parent) {}

VelRes KsStartupUsb::Attach()
{
    return VelRes();
}

VelRes KsStartupUsb::ConfigureBoards(KsStartupFeedback*)
{
    return VelRes();
}
