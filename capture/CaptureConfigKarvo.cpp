/*
 * Tests whether the probe widths and the padding of a capture fit one row of the sample encoder,
 * and takes over the control values of the configuration that goes to the hardware.
 */
#include "capture/CaptureConfigKarvo.h"

#include "base/VelPrintable.h"
#include "common/KsErrorCodes.h"
#include "kcom/CaptureUnitConfig.h"
#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"

quint32 CaptureConfigKarvo::MaxRowBits()
{
    return SignalDataBaseEncoderForSamples::kMaxRowWidth * 8;
}

VelRes CaptureConfigKarvo::Check() const
{
    VelRes res;
    const quint32 limit = MaxRowBits();
    // The sum starts with the padding, so padding alone can break the limit. If the limit were
    // 1024, probes of 1000 and 20 bits with 8 bits of padding would give 1028 and fail.
    quint64 total = dataPadding;
    for (const CcProbeInfo& probe : probeInfos) {
        if (probe.width == 0 || probe.width > limit) {
            res.AddEntry(KsErr::CaptureCfgInvalid,
                         QString("The probe %1 has the width %2; a probe has 1 to %3 bits.")
                             .arg(VelPrintable(probe.name))
                             .arg(probe.width)
                             .arg(limit));
            // The first bad width ends the check, so the total is not judged as well.
            return res;
        }
        total += probe.width;
    }
    if (total > limit)
        res.AddEntry(
            KsErr::CaptureCfgInvalid,
            QString("The probes and their padding need %1 bits per sample; a sample has at most %2 bits.")
                .arg(total)
                .arg(limit));
    return res;
}

void CaptureConfigKarvo::TakeControlSettings(const CaptureControlSettings& settings)
{
    transferMode = settings.getTransferMode();
    nrOfCapturesRequested = settings.getNrOfCaptures();
    // Starts as the requested number, until the hardware's count is set.
    nrOfCaptures = settings.getNrOfCaptures();
    samplesPerCapture = settings.getSamplesPerCapture();
    triggerPosition = settings.getTriggerPosition();
    triggerCounterEnable = settings.getTriggerCounterEnable();
    triggerCounterValue = settings.getTriggerCounterValue();
    qualificationCounterEnable = settings.getQualificationCounterEnable();
    qualificationCounterValue = settings.getQualificationCounterValue();
}
