/*
 * Converts between bytes and spaced hex text, so that tests can write data legibly and show
 * differences as strings.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "42 00 0a" -> bytes; blanks and line breaks are ignored.
inline Bytes HexBytes(const std::string& hex)
{
    Bytes out;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair)
        out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

// Writes two lower-case digits per byte, high half first, with blanks only between bytes: {0x42,
// 0x0A} gives "42 0a".
inline std::string ToHex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}
