/*
 * Maps window-relative addresses onto the probe's registers by adding base_ and hands each
 * transfer to the link's callbacks. Execute unpacks a register-access command into single-word
 * transfers through Read and Write, so those three share one base, and an area has to be selected
 * before a relative address means anything. Without a callback a transfer ends with status -1.
 */
#include "probesw/core/RegBlock.h"

#include "probesw/core/ProbeRegAccess.h"
#include "probesw/core/ProbeStatus.h"

void RegBlock::SetWriteCallback(RegWriteCallback callback, void* context)
{
    write_ = callback;
    writeContext_ = context;
}

void RegBlock::SetReadCallback(RegReadCallback callback, void* context)
{
    read_ = callback;
    readContext_ = context;
}

void RegBlock::SelectArea(uint8_t kind, uint8_t unit)
{
    uint32_t base = 0;
    if (kind == kUnitArea)
        base = unit * 1024u + 0x100;
    else if (kind == kMemoryArea)
        base = unit * 1024u + 0x300;
    // Unit 3 gets 0xD00 for its unit area and 0xF00 for its memory area; unit 64 gives 0x10100,
    // which the mask folds onto unit 0's 0x100.
    base_ = base & 0xFF00;
}

uint16_t RegBlock::Read(uint16_t address)
{
    int status = 0;
    return Read(address, status);
}

uint16_t RegBlock::Read(uint16_t address, int& status)
{
    uint16_t value = 0;
    const uint16_t count = 1;
    const uint8_t flag = 0;
    status = read_ ? read_(readContext_, Absolute(address), &value, &count, &flag) : -1;
    if (status != 0) {
        ++readFailures_;
        return 0;
    }
    return value;
}

int RegBlock::Write(uint16_t address, uint16_t value, uint16_t mask)
{
    const uint16_t count = 1;
    const uint8_t flag = 0;
    return WriteBlock(address, &value, &mask, &count, &flag);
}

int RegBlock::WriteBlock(uint16_t address, const uint16_t* values, const uint16_t* masks,
                         const uint16_t* count, const uint8_t* flag)
{
    if (!write_)
        return -1;
    return write_(writeContext_, Absolute(address), values, masks, count, flag);
}

uint32_t RegBlock::SelfTest()
{
    int status = 0;
    Write(0, 0xAAAA, 0xFFFF);
    if (Read(0, status) != 0xAAAA || status != 0)
        return ProbeStatus::PlatformMmrAccessFailed;
    // Only the bits in 0x0F0F change: 0xAAAA keeps 0xA0A0 and takes 0x0505, giving 0xA5A5. This
    // proves that the mask works as well as the data lines.
    Write(0, 0x5555, 0x0F0F);
    if (Read(0, status) != 0xA5A5 || status != 0)
        return ProbeStatus::PlatformMmrAccessFailed;
    return ProbeStatus::Ok;
}

int RegBlock::Execute(ProbeRegAccess& access)
{
    const uint8_t bank = access.getBank();
    const uint8_t unit = access.getUnitIndex();
    uint32_t base = 0;
    if (bank == 2)
        base = unit * 1024u + 0x300;
    else if (bank != 0)
        base = unit * 1024u + 0x100;
    // The window stays on this area afterwards, so a caller that needs its former base must save
    // and restore it.
    base_ = base & 0xFF00;

    int result = 0;
    uint16_t a = static_cast<uint16_t>(access.getAddress());
    const uint32_t entries = access.EntryCount();
    for (uint32_t i = 0; i < entries; ++i) {
        int status = 0;
        if (access.getType() == 1) {
            status =
                Write(a, static_cast<uint16_t>(access.GetValue(i)), static_cast<uint16_t>(access.GetMask(i)));
        } else {
            const uint16_t value = Read(a, status);
            access.SetValue(i, value, 0xFFFFFFFF);
        }
        // A failed entry does not stop the loop; the remaining entries are still transferred and
        // the result stays -1.
        if (status != 0)
            result = -1;
        // In other modes the entries all go to the same address.
        if (access.getMode() == 1)
            ++a;
    }
    return result;
}
