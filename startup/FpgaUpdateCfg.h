#pragma once

#include "hwlink/core/HwRevision.h"

#include <QString>
#include <QtGlobal>

// A Firmware entry of StartUp.cfg: the FPGA firmware a board must run and how to program it
// through the lab tool. The texts come from a file that clients can write: the firmware update
// checks them before any of them reaches the tool.
struct FpgaUpdateCfg
{
    bool disabled = false;
    HwRevision revision;
    QString jtagTarget;
    quint32 jtagFreq = 0;
    QString bitFile; // full path
    QString hwDevice;
};
