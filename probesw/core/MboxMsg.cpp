/*
 * Copies the caller's bytes into the payload, cutting anything beyond 65535 bytes so that
 * PayloadSize stays exact.
 */
#include "probesw/core/MboxMsg.h"

void MboxMsg::SetPayload(const uint8_t* bytes, std::size_t size)
{
    if (size > 0xFFFF)
        size = 0xFFFF;
    payload_.assign(bytes, bytes + size);
}
