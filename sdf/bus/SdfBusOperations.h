#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class SampleSignalMap;
class SignalDataBaseDecoder;
class SignalDataBaseEncoderForSamples;

// Restructures the buses of a finished sample-data file without rewriting it:
// joins one-bit signals into a bus, expands a bus into its bits, or adds a
// bit-reversed copy of a bus. The new signals are appended to the same file
// as one further index section; the existing signals stay as they are.
//
// The decoder given names the file. Every operation takes the file's lock
// (operations on one file from several threads run one after the other) and
// reads the file afresh under it, so that it sees the signals that earlier
// operations have added and links its index section after theirs. An
// operation that fails after it has started to append puts the file back as
// it was.
//
// progress, when not null, is a percentage from 0 to 100 that a monitor thread
// rewrites every 100 ms while the copy runs; the caller only reads it.
class SdfBusOperations
{
public:
    explicit SdfBusOperations(SignalDataBaseDecoder* decoder);
    ~SdfBusOperations();
    SdfBusOperations(const SdfBusOperations&) = delete;
    SdfBusOperations& operator=(const SdfBusOperations&) = delete;

    // The first source becomes bit 0. newId 0 asks for the next free id,
    // which is written back. 0 or -1.
    int CreateBus(const QList<uint32_t>& sourceIds, uint32_t* newId, std::atomic<int8_t>* progress);
    // One new one-bit signal per bit. A list of the bus's width is used as it
    // is; any other list is replaced by generated ids. 0 or -1.
    int ExpandBus(uint32_t busId, QList<uint32_t>* newIds, std::atomic<int8_t>* progress);
    // newId as for CreateBus. 0 or -1.
    int SwapBus(uint32_t busId, uint32_t* newId, std::atomic<int8_t>* progress);

    // Why the last operation returned -1; empty after a success.
    QString LastError() const { return m_lastError; }

    // Bytes that an index link record may need in the header area.
    static constexpr int LinkRecordRoom = 10;

private:
    class Operation;
    class CreateBus4;
    class ExpandOrSwap;

    int Run(Operation& operation);
    int Fail(const QString& text);

    SignalDataBaseDecoder* m_decoder;
    std::unique_ptr<SignalDataBaseEncoderForSamples> m_encoder;
    QString m_lastError;
};
