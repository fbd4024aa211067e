#pragma once

#include "hwlink/core/EmbSwRevision.h"

#include <QString>

// An EmbeddedSw entry of StartUp.cfg: the embedded software a board must run, as an S-record
// image file.
struct SwUpdateCfg
{
    bool disabled = false;
    EmbSwRevision revision;
    QString firmwareFile; // full path
};
