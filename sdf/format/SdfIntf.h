#pragma once

#include "base/LoggingQObject.h"

#include <QRecursiveMutex>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

class CfgFile;
class SdfFile;
class SignalDataBaseDecoder;
class SignalValue;
struct SignalDefinition;

// One open sample-data file with its decoder. An export holds the lock for
// its whole run, so other users of the same open file wait for it.
class SdfIntf : public LoggingQObject
{
    Q_OBJECT

public:
    explicit SdfIntf(QObject* parent = nullptr);
    ~SdfIntf() override;

    // Takes ownership of the file. 0, or the reader's negative code (see
    // ErrorText); on failure no decoder is left.
    int Open(SdfFile* file);
    void Close();
    bool IsOpen() const { return m_decoder != nullptr; }

    const SignalDefinition* FindSignal(uint32_t id) const;
    // Rows of the file; 0 without a decoder. The last sample is this minus 1.
    uint64_t SampleCount() const;
    QVector<const SignalDefinition*> AllSignals() const;
    QString FileName() const;
    // See SignalDataBaseDecoder::ReadFailed.
    bool ReadFailed() const;
    CfgFile* GetCfgFile() const { return m_cfgFile.get(); }
    SignalDataBaseDecoder* Decoder() const { return m_decoder.get(); }

    void Lock(bool cacheLock);
    void Unlock();

    // Level-0 reading for the export: the record that holds at a sample, and
    // the record after the one returned last. Null when there is none.
    SignalValue* ValueAt(uint32_t id, uint64_t sample);
    SignalValue* Next();

    // Why a file did not open with the reader's code, for the callers'
    // messages: missing, not a sample-data file, incomplete or damaged.
    static QString OpenFailureText(const QString& fileName, int code);

private:
    std::unique_ptr<SignalDataBaseDecoder> m_decoder;
    std::unique_ptr<SdfFile> m_file;
    std::unique_ptr<CfgFile> m_cfgFile;
    QRecursiveMutex m_mutex;
};
