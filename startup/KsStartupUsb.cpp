/*
 * Makes the USB configuration the one the common start-up uses.
 */
#include "startup/KsStartupUsb.h"

#include "startup/KsStartupCfgUsb.h"

KsStartupUsb::KsStartupUsb(QObject* parent) : KsStartup(parent) {}

std::unique_ptr<KsStartupCfg> KsStartupUsb::CreateCfg()
{
    return std::make_unique<KsStartupCfgUsb>();
}
