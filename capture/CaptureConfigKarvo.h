#pragma once

#include "base/VelRes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class CaptureControlSettings;

// One probe of a capture unit: its bits lie in each raw sample row in list order.
struct CcProbeInfo
{
    QString name;
    quint32 width = 0; // bits
    bool isTrigger = false;

    bool operator==(const CcProbeInfo& other) const
    {
        return name == other.name && width == other.width && isTrigger == other.isTrigger;
    }
};

// The server's settings of one capture: from the client the probes, the padding of a raw row,
// the samples file and the download and encoding switches; from the configuration sent to the
// hardware its capture control values. Owned first by the configuration command, then by the
// capture's context. A plain value: copies are deep.
class CaptureConfigKarvo
{
public:
    // The widest raw sample row the configuration may describe, in bits: what the sample
    // encoder takes.
    static quint32 MaxRowBits();

    // Width checks of the probes: each 1 to MaxRowBits bits, and probes and padding together
    // at most MaxRowBits, summed without wrapping. Failures are 0x90050001 entries.
    VelRes Check() const;
    // The capture control values of the configuration sent to the hardware.
    void TakeControlSettings(const CaptureControlSettings& settings);

    const QList<CcProbeInfo>& getProbeInfos() const { return probeInfos; }
    void addProbeInfo(const CcProbeInfo& info) { probeInfos.append(info); }
    void clearProbeInfo() { probeInfos.clear(); }
    // Bits.
    quint32 getDataPadding() const { return dataPadding; }
    void setDataPadding(quint32 value) { dataPadding = value; }
    // 1 burst, 2 streaming, 0 neither.
    qint32 getTransferMode() const { return transferMode; }
    void setTransferMode(qint32 value) { transferMode = value; }
    qint64 getNrOfCapturesRequested() const { return nrOfCapturesRequested; }
    void setNrOfCapturesRequested(qint64 value) { nrOfCapturesRequested = value; }
    // The number the hardware reports at the end of the capture.
    qint64 getNrOfCaptures() const { return nrOfCaptures; }
    void setNrOfCaptures(qint64 value) { nrOfCaptures = value; }
    qint64 getSamplesPerCapture() const { return samplesPerCapture; }
    void setSamplesPerCapture(qint64 value) { samplesPerCapture = value; }
    bool getManualDataDownload() const { return manualDataDownload; }
    void setManualDataDownload(bool value) { manualDataDownload = value; }
    bool getDisableWaveEncoding() const { return disableWaveEncoding; }
    void setDisableWaveEncoding(bool value) { disableWaveEncoding = value; }
    qint64 getTriggerPosition() const { return triggerPosition; }
    void setTriggerPosition(qint64 value) { triggerPosition = value; }
    bool getTriggerCounterEnable() const { return triggerCounterEnable; }
    void setTriggerCounterEnable(bool value) { triggerCounterEnable = value; }
    qint32 getTriggerCounterValue() const { return triggerCounterValue; }
    void setTriggerCounterValue(qint32 value) { triggerCounterValue = value; }
    bool getQualificationCounterEnable() const { return qualificationCounterEnable; }
    void setQualificationCounterEnable(bool value) { qualificationCounterEnable = value; }
    qint32 getQualificationCounterValue() const { return qualificationCounterValue; }
    void setQualificationCounterValue(qint32 value) { qualificationCounterValue = value; }
    // Full server path of the sample-data file; the raw files and the action list lie beside it.
    QString getSamplesFile() const { return samplesFile; }
    void setSamplesFile(const QString& value) { samplesFile = value; }

private:
    QList<CcProbeInfo> probeInfos;
    quint32 dataPadding = 0;
    qint32 transferMode = 0;
    qint64 nrOfCapturesRequested = 0;
    qint64 nrOfCaptures = 0;
    qint64 samplesPerCapture = 0;
    bool manualDataDownload = false;
    bool disableWaveEncoding = false;
    qint64 triggerPosition = 0;
    bool triggerCounterEnable = false;
    qint32 triggerCounterValue = 0;
    bool qualificationCounterEnable = false;
    qint32 qualificationCounterValue = 0;
    QString samplesFile;
};
