/*
 * Turns a value into binary text through a table, built on first use, that holds the eight digits
 * of each byte value.
 */
#include "sdf/export/internal/BinaryDigits.h"

#include <cstring>

struct BinaryDigits::Table
{
    char digits[256][8];
    Table()
    {
        for (int v = 0; v < 256; ++v) {
            for (int bit = 0; bit < 8; ++bit)
                digits[v][7 - bit] = char('0' + ((v >> bit) & 1));
        }
    }
};

char* BinaryDigits::Write(const uint8_t* bytes, uint32_t width, char* out)
{
    static const Table table;
    const uint32_t partial = width % 8;
    uint32_t byte = width / 8;
    if (partial) {
        // Width 11 leaves partial 3: the last three digits of byte 1 come first, then all eight of
        // byte 0.
        const char* digits = table.digits[bytes[byte]] + (8 - partial);
        std::memcpy(out, digits, partial);
        out += partial;
    }
    while (byte-- > 0) {
        std::memcpy(out, table.digits[bytes[byte]], 8);
        out += 8;
    }
    return out;
}
