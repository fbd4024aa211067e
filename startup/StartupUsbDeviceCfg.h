#pragma once

#include "startup/StartupFpgaCfg.h"

#include <QList>

// A UsbDevice entry of StartUp.cfg. Only the DRP folder of its first Fpga entry is ever used.
struct StartupUsbDeviceCfg
{
    QList<StartupFpgaCfg> fpgas;
};
