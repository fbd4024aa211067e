#pragma once

#include "capture/CcState.h"

// The capture states, one program-wide instance each (created on first use, thread-safe).

// A new capture: takes its configuration and sends it to the hardware.
class CcIdle : public CcState
{
public:
    static CcIdle& Instance();
    QString getName() const override { return QStringLiteral("CcIdle"); }
    // Only the acknowledgement of the configuration.
    void HandleMsg(CcContext& context, HwMsg* msg) override;
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

private:
    CcIdle() = default;
    void SetCaptureConfig(CcContext& context, KsCmd* cmd);
};

#define CC_STATE_OF_NAME(Name)                                                                               \
    class Name : public CcState                                                                              \
    {                                                                                                        \
    public:                                                                                                  \
        static Name& Instance();                                                                             \
        QString getName() const override { return QStringLiteral(#Name); }                                   \
                                                                                                             \
    private:                                                                                                 \
        Name() = default;                                                                                    \
    };

// The states of a capture's life after its configuration.
CC_STATE_OF_NAME(CcConfigured)
CC_STATE_OF_NAME(CcRunning)
CC_STATE_OF_NAME(CcTransferSamples)
CC_STATE_OF_NAME(CcEncodeSamples)
CC_STATE_OF_NAME(CcDone)
CC_STATE_OF_NAME(CcDeleteCapture)
// The contexts that serve a features or ranges query, the IBERT commands and the eye scans of
// a link: everything goes to the base.
CC_STATE_OF_NAME(CcCaptureRanges)
CC_STATE_OF_NAME(CcIbert)
CC_STATE_OF_NAME(CcEyeScan)

#undef CC_STATE_OF_NAME
