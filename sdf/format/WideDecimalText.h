#pragma once

#include <QByteArray>
#include <QString>

#include <gmp.h>

#include <cstdint>

// Decimal text of a value of any width, held as (width + 7) / 8 bytes with
// bit 0 in bit 0 of byte 0. Bits above the width are ignored. One instance
// per thread: it keeps its GMP integers and text buffer between calls.
// Values wider than MaxTextWidth give an empty text.
class WideDecimalText
{
public:
    // Widest value that is rendered as text: beyond it even the binary text
    // would not fit a QString. Wider values give an empty text.
    static constexpr uint32_t MaxTextWidth = uint32_t(1) << 28;

    WideDecimalText();
    ~WideDecimalText();
    WideDecimalText(const WideDecimalText&) = delete;
    WideDecimalText& operator=(const WideDecimalText&) = delete;

    QString UnsignedText(const uint8_t* bytes, uint32_t width);
    // When bit width-1 is set: the value minus 2^width.
    QString TwosComplementText(const uint8_t* bytes, uint32_t width);
    // When bit width-1 is set: minus the value without that bit ("0" when only
    // the sign bit is set).
    QString SignMagnitudeText(const uint8_t* bytes, uint32_t width);

    // The calling thread's instance.
    static WideDecimalText& ForThread();

private:
    void Load(const uint8_t* bytes, uint32_t width);
    QString Render();

    mpz_t m_256;
    mpz_t m_value;
    mpz_t m_scratch;
    QByteArray m_text;
};
