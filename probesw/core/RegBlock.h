#pragma once

#include <cstdint>

class ProbeRegAccess;

// Masked write of count words to one register address; each word is applied as
// register := (register AND NOT mask) OR (value AND mask). Returns 0 or -1.
using RegWriteCallback = int (*)(void* context, uint16_t address, const uint16_t* values,
                                 const uint16_t* masks, const uint16_t* count, const uint8_t* flag);
// Read of count words from one register address. Returns 0 or -1; on -1 the
// values may hold anything (the link may copy a stale reply buffer).
using RegReadCallback = int (*)(void* context, uint16_t address, uint16_t* values, const uint16_t* count,
                                const uint8_t* flag);

// Window onto the probe FPGA's 16-bit registers: a base added to every address
// plus the link's write and read callbacks. Copies share the callbacks and
// have their own base. Belongs to one probe-software thread.
class RegBlock
{
public:
    enum AreaKind : uint8_t
    {
        kPlatformArea = 0,
        kUnitArea = 1,
        kMemoryArea = 2
    };

    void SetWriteCallback(RegWriteCallback callback, void* context);
    void SetReadCallback(RegReadCallback callback, void* context);

    // Kind 0: base 0; kind 1: unit * 1024 + 0x100; kind 2: unit * 1024 + 0x300;
    // masked to bits 8-15, so unit indices 0 to 63 are distinct.
    void SelectArea(uint8_t kind, uint8_t unit);
    void SaveBase() { savedBase_ = base_; }
    void RestoreBase() { base_ = savedBase_; }
    uint32_t getBase() const { return base_; }
    void setBase(uint32_t base) { base_ = base; }

    // A failed read yields 0, never what the link left in its buffer; status
    // receives the callback's status (0 or -1) and the failure is counted.
    uint16_t Read(uint16_t address);
    uint16_t Read(uint16_t address, int& status);
    int Write(uint16_t address, uint16_t value, uint16_t mask);
    // Several words into one (FIFO) register in one transfer.
    int WriteBlock(uint16_t address, const uint16_t* values, const uint16_t* masks, const uint16_t* count,
                   const uint8_t* flag);

    // Number of failed reads since construction or the last ClearReadFailures.
    uint32_t ReadFailures() const { return readFailures_; }
    void ClearReadFailures() { readFailures_ = 0; }

    // Scratch-register test at the current base: 0 or PlatformMmrAccessFailed.
    uint32_t SelfTest();
    // Performs a register-access command. Returns 0, or -1 when a transfer
    // failed (failed reads store 0 in their entries).
    int Execute(ProbeRegAccess& access);

private:
    uint16_t Absolute(uint16_t address) const { return static_cast<uint16_t>(base_ + address); }

    uint32_t base_ = 0;
    uint32_t savedBase_ = 0;
    RegWriteCallback write_ = nullptr;
    void* writeContext_ = nullptr;
    RegReadCallback read_ = nullptr;
    void* readContext_ = nullptr;
    uint32_t readFailures_ = 0;
};
