/*
 * Passes reconfiguration-port reads and writes to the callbacks together with the three selectors
 * held at that moment. Selectors stay in force until changed, so set them before the access.
 */
#include "probesw/core/IpRegBlock.h"

void IpRegBlock::SetWriteCallback(IpRegWriteCallback callback, void* context)
{
    write_ = callback;
    writeContext_ = context;
}

void IpRegBlock::SetReadCallback(IpRegReadCallback callback, void* context)
{
    read_ = callback;
    readContext_ = context;
}

void IpRegBlock::SetSelectors(uint8_t sel0, uint8_t sel1, uint8_t sel2)
{
    sel0_ = sel0;
    sel1_ = sel1;
    sel2_ = sel2;
}

uint16_t IpRegBlock::Read(const uint16_t* address)
{
    int status = 0;
    // The status is dropped here, so 0 may be a real value or a failure; the other overload tells
    // them apart.
    return Read(address, status);
}

uint16_t IpRegBlock::Read(const uint16_t* address, int& status)
{
    const uint8_t flag = 0;
    uint32_t value = 0;
    status = read_ ? read_(readContext_, &flag, &sel0_, &sel1_, sel2_, address, &value) : -1;
    if (status != 0)
        return 0;
    return static_cast<uint16_t>(value & 0xFFFF);
}

int IpRegBlock::Write(const uint16_t* address, const uint16_t* value, const uint16_t* mask,
                      const uint8_t* groupFlag0, const uint8_t* groupFlag1)
{
    if (!write_)
        return -1;
    const uint8_t flag = 0;
    // The callback takes 32-bit values, so it gets pointers to widened local copies that are gone
    // once Write returns.
    const uint32_t wideValue = *value;
    const uint32_t wideMask = *mask;
    return write_(writeContext_, &flag, &sel0_, &sel1_, sel2_, address, &wideValue, &wideMask, groupFlag0,
                  groupFlag1);
}
