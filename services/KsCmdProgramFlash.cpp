/*
 * Builds the flash command with its fixed type number.
 */
#include "services/KsCmdProgramFlash.h"

KsCmdProgramFlash::KsCmdProgramFlash() : KsCmd(kType, 0) {}
