#pragma once

#include "startup/FpgaUpdateCfg.h"
#include "startup/SwUpdateCfg.h"

#include <QList>
#include <QString>

// An Fpga entry of StartUp.cfg: its firmware and embedded-software entries in file order.
struct StartupFpgaCfg
{
    QList<FpgaUpdateCfg> firmware;
    QList<SwUpdateCfg> embeddedSw;
    QString drpFolder;
};
