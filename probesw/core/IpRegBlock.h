#pragma once

#include <cstdint>

// Transceiver reconfiguration-port write; the two trailing flags let the link
// gather several writes into one transfer. Returns 0 or -1.
using IpRegWriteCallback = int (*)(void* context, const uint8_t* flag, const uint8_t* sel0,
                                   const uint8_t* sel1, uint8_t sel2, const uint16_t* address,
                                   const uint32_t* value, const uint32_t* mask, const uint8_t* groupFlag0,
                                   const uint8_t* groupFlag1);
// Reconfiguration-port read. Returns 0 or -1.
using IpRegReadCallback = int (*)(void* context, const uint8_t* flag, const uint8_t* sel0,
                                  const uint8_t* sel1, uint8_t sel2, const uint16_t* address,
                                  uint32_t* value);

// Window onto the transceivers' reconfiguration ports, addressed by three
// selector bytes (the link packs them as 4, 2 and 3 bits next to a 10-bit
// address). Copies share the callbacks.
class IpRegBlock
{
public:
    void SetWriteCallback(IpRegWriteCallback callback, void* context);
    void SetReadCallback(IpRegReadCallback callback, void* context);

    void SetSelectors(uint8_t sel0, uint8_t sel1, uint8_t sel2);
    uint8_t getSel0() const { return sel0_; }
    void setSel0(uint8_t sel) { sel0_ = sel; }
    uint8_t getSel1() const { return sel1_; }
    void setSel1(uint8_t sel) { sel1_ = sel; }
    uint8_t getSel2() const { return sel2_; }
    void setSel2(uint8_t sel) { sel2_ = sel; }

    // Low 16 bits of the value read; 0 when the read failed (status receives
    // the callback's status).
    uint16_t Read(const uint16_t* address);
    uint16_t Read(const uint16_t* address, int& status);
    int Write(const uint16_t* address, const uint16_t* value, const uint16_t* mask, const uint8_t* groupFlag0,
              const uint8_t* groupFlag1);

private:
    uint8_t sel0_ = 0xFF;
    uint8_t sel1_ = 0xFF;
    uint8_t sel2_ = 0xFF;
    IpRegWriteCallback write_ = nullptr;
    void* writeContext_ = nullptr;
    IpRegReadCallback read_ = nullptr;
    void* readContext_ = nullptr;
};
