/*
 * Keeps the encoder pointer it is given and ignores hardware messages.
 */
#include "hwlink/HwUnit.h"

HwUnit::HwUnit(KComIntf* probe, QObject* parent) : LoggingQObject(parent), probe(probe) {}

void HwUnit::HwMsgHandler(HwMsg*) {}
