#pragma once

#include "base/VelPause.h"
#include "base/VelRes.h"
#include "hwlink/core/EmbSwRevision.h"
#include "hwlink/core/HwRevision.h"

#include <QtGlobal>

// What the board start-up and the embedded-software update need of one PCIe board: 32-bit
// access to its register space at byte addresses (0x04, 0x08, 0x0C, 0x10, 0x18, 0x1C, ...)
// and the write of one link packet (a 1024-byte page of the update). Each call returns 0 or
// the code of its failure, which the caller adds to its result. The board's PciDriver offers
// these calls; the callers here see nothing else of it.
class PciBoardAccess
{
public:
    // A wait for a register condition: met once (value & mask) == expected.
    struct RegisterWait
    {
        quint32 address = 0;
        quint32 mask = 0;
        quint32 expected = 0;
        quint32 failBits = 0; // any of them set ends the wait at once, unmet (an error flag)
        int timeLimitMs = 0;
        int pauseMs = 0; // between reads; 0 reads again at once
    };

    virtual ~PciBoardAccess() = default;

    virtual quint32 ReadRegister(quint32 address, quint32& value) = 0;
    virtual quint32 WriteRegister(quint32 address, quint32 value) = 0;
    // One packet of length bytes, header word first, no sync word.
    virtual quint32 Write(const quint8* buffer, quint32 length) = 0;

    // Reads the register once, and again after each pause while the value read neither meets
    // the condition nor shows a fail bit and the time limit has not passed; value is the last
    // value read. Returns 0 or the code of the read that failed; the caller tells met, failed
    // and timed out apart by value. The board signals none of these bits, so the default
    // reads at the pace given; StopWaits ends it at its next pause, unmet.
    virtual quint32 WaitRegister(const RegisterWait& wait, quint32& value);
    // A pause at the board's pace (after a reset, between reads): false, at once, once
    // StopWaits has come.
    bool Pause(int ms);
    // Any thread: the board is going away. The wait or pause under way and every later one
    // end at once.
    void StopWaits();

private:
    VelPause pause;
};

// The entry of an access to a slot without a board (its driver is null).
void AddNoBoardError(VelRes& result);

// One register read: the driver's code goes into result (0 adds nothing), value keeps what it
// held when the read fails. Without a driver the read fails with an entry of its own.
void ReadFpgaRegister(PciBoardAccess* driver, VelRes& result, quint32 address, quint32& value);

// The revisions a board runs (registers 0x10 and 0x0C); zero with the read's entries when the
// read fails.
VelResV<HwRevision> ReadHwRevision(PciBoardAccess* driver);
VelResV<EmbSwRevision> ReadEmbSwRevision(PciBoardAccess* driver);
