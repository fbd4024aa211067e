#pragma once

#include "hwlink/unit/KComLink.h"

// The link of a USB probe in client mode: its KCom traffic runs in-process through the probe's
// virtual probe, so there is nothing to open and nothing comes through here.
class KComLinkFctCall : public KComLink
{
    Q_OBJECT
public:
    explicit KComLinkFctCall(QObject* parent = nullptr) : KComLink(parent) {}

    VelRes Open() override { return VelRes(); }
};
