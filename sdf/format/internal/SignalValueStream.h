#pragma once

#include "sdf/format/BlockTable.h"

#include <QVector>

#include <cstddef>
#include <cstdint>
#include <memory>

class FileWindow;
class VelFile;

// One signal's stored values at one level, in order, read straight from its
// data blocks through a window of its own: for sweeps that read many values
// of several signals side by side. It gives the same records as the
// decoder's ValueAt and Next, with the same limits on damaged blocks, but
// keeps nothing decoded. Valid while the decoder that made it has the file
// open. A block that cannot be read ends the values, as it ends the
// decoder's, and is reported.
class SignalValueStream
{
public:
    // readFailed, set when some bytes of a block cannot be read (the file was
    // cut short or failed meanwhile), must outlive the stream.
    SignalValueStream(VelFile* file, QVector<BlockEntry> blocks, uint32_t valueSize, bool* readFailed);
    ~SignalValueStream();
    SignalValueStream(const SignalValueStream&) = delete;
    SignalValueStream& operator=(const SignalValueStream&) = delete;

    uint32_t ValueSize() const { return valueSize_; }
    // Puts the stream on the record that holds at sample, as ValueAt does:
    // in the block where the sample lies, the last record not above it, or
    // the block's first. False when there is none.
    bool Start(uint64_t sample);
    // Reads up to n records on from the position: their sample numbers into
    // samples, their values into values, stride bytes apart (the first
    // min(stride, ValueSize()) bytes of each value, the rest zero). Stops
    // after the first record above last. Returns how many; fewer than n at
    // the end of the values or after that record.
    size_t Read(size_t n, uint64_t last, uint64_t* samples, uint8_t* values, size_t stride);
    // No record is left.
    bool Ended() const { return ended_ && pendingRead_ == pendingCount_; }

private:
    struct Record
    {
        uint64_t sample;
        const uint8_t* value; // in the window
    };
    // Maps a block and counts the records it may hold; false when it cannot
    // be read.
    bool OpenBlock(int index);
    // The open block's next record; false at its end.
    bool Decode(Record* record);
    void Put(const Record& r, uint64_t* sample, uint8_t* value, size_t stride) const;

    std::unique_ptr<FileWindow> window_;
    QVector<BlockEntry> blocks_;
    uint32_t valueSize_;
    bool* readFailed_;
    int index_ = -1;               // the block in the window
    uint64_t first_ = 0;           // its first sample
    uint64_t left_ = 0;            // records it may still hold
    const uint8_t* at_ = nullptr;  // its next byte
    const uint8_t* end_ = nullptr; // the window's end
    bool ended_ = true;
    // Records Start has decoded and Read has not given yet, in order.
    Record pending_[2] = {};
    int pendingCount_ = 0;
    int pendingRead_ = 0;
};
