/*
 * Turns one field of a record into text. Text asks the subclass's Field for a pointer to the
 * field's bytes and hands it with the definition's width to RenderText, which writes binary and
 * hex digits itself and leaves the decimal radixes to the calling thread's WideDecimalText. Raw
 * values and the four stored values of a bus are pointed to inside the record, while one-bit
 * fields and the bus's changed flag are computed into members, so the next Field call on the same
 * object can overwrite them.
 */
#include "sdf/format/SignalValue.h"

#include "sdf/format/SignalDefinition.h"
#include "sdf/format/WideDecimalText.h"

#include <cstring>

QString SignalValue::RenderText(const uint8_t* bytes, uint32_t width, int radix)
{
    if (!bytes || width > WideDecimalText::MaxTextWidth)
        return QString();
    switch (radix) {
    case Binary: {
        // Bit 0 becomes the last character, so width 4 with byte 0x05 gives "0101".
        QString text(int(width), QLatin1Char('0'));
        for (uint32_t bit = 0; bit < width; ++bit) {
            if (bytes[bit / 8] & (1u << (bit % 8)))
                text[int(width - 1 - bit)] = QLatin1Char('1');
        }
        return text;
    }
    case Hex: {
        static const char digits[] = "0123456789ABCDEF";
        // Ten bits take (10 + 3) / 4 = 3 digits; the top one is masked with 3 because 10 - 8 = 2
        // bits are left for it.
        const uint32_t count = uint32_t((uint64_t(width) + 3) / 4);
        QString text(int(count), QLatin1Char('0'));
        for (uint32_t d = 0; d < count; ++d) {
            uint32_t nibble = (bytes[d / 2] >> (4 * (d % 2))) & 0xF;
            // The top digit holds only the bits below the width.
            const uint32_t bitsLeft = width - 4 * d;
            if (bitsLeft < 4)
                nibble &= (1u << bitsLeft) - 1;
            text[int(count - 1 - d)] = QLatin1Char(digits[nibble]);
        }
        return text;
    }
    case Unsigned:
        return WideDecimalText::ForThread().UnsignedText(bytes, width);
    case TwosComplement:
        return WideDecimalText::ForThread().TwosComplementText(bytes, width);
    case SignMagnitude:
        return WideDecimalText::ForThread().SignMagnitudeText(bytes, width);
    default:
        return QString();
    }
}

QString SignalValue::Text(int selector, int radix)
{
    if (!m_definition || !m_value)
        return QString();
    return RenderText(Field(selector), m_definition->width, radix);
}

const uint8_t* SignalValueRaw::Field(int selector)
{
    return selector >= 0 && selector <= 5 ? m_value : nullptr;
}

const uint8_t* SignalValueFoldedBit::Field(int selector)
{
    if (!m_value)
        return nullptr;
    // Each flag gets a byte of its own because fields are rendered from bit 0 of their first byte.
    // A record byte of 0x06 gives first 0, last 1 and toggled 1.
    m_first = *m_value & 0x01;
    m_last = (*m_value >> 1) & 0x01;
    m_toggled = (*m_value >> 2) & 0x01;
    switch (selector) {
    case 0:
    case 2:
        return &m_last;
    case 1:
        return &m_first;
    case 3:
        return &m_toggled;
    default:
        return nullptr;
    }
}

SignalValueFoldedBus::SignalValueFoldedBus(const SignalDefinition* definition) : SignalValue(definition) {}

const uint8_t* SignalValueFoldedBus::Field(int selector)
{
    if (!m_value || !m_definition)
        return nullptr;
    // The four values lie back to back, so with 3 bytes each the maximum starts at byte 9.
    const size_t wb = m_definition->widthInBytes;
    const uint8_t* first = m_value;
    const uint8_t* last = m_value + wb;
    const uint8_t* minimum = m_value + 2 * wb;
    const uint8_t* maximum = m_value + 3 * wb;
    switch (selector) {
    case 0:
    case 2:
        return last;
    case 1:
        return first;
    case 3: {
        // First and last alone would miss a bus that changed and came back within the record; the
        // minimum or maximum then differs from the first value.
        const bool same = std::memcmp(first, minimum, wb) == 0 && std::memcmp(first, maximum, wb) == 0 &&
                          std::memcmp(first, last, wb) == 0;
        // Sized on first use: only a record that exists has that many bytes.
        if (size_t(m_changed.size()) != wb)
            m_changed.resize(int(wb));
        m_changed.fill(0);
        if (!m_changed.isEmpty())
            m_changed[0] = same ? 0 : 1;
        return m_changed.constData();
    }
    case 4:
        return minimum;
    case 5:
        return maximum;
    default:
        return nullptr;
    }
}
