#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "0x" and the value as digits lower-case hexadecimal digits with leading
// zeros, the form every probe-software text gives register values in
// (digits 2, 4, 8 or 16).
inline std::string HexText(uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}
