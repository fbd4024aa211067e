/*
 * Renders values through GMP integers. Each text method calls Load, which leaves the unsigned
 * value in m_value, applies its sign rule there and lets Render print it. The calls share these
 * members, so one instance must not be used by two threads at once.
 */
#include "sdf/format/WideDecimalText.h"

WideDecimalText::WideDecimalText()
{
    mpz_init_set_ui(m_256, 256);
    mpz_init(m_value);
    mpz_init(m_scratch);
}

WideDecimalText::~WideDecimalText()
{
    mpz_clear(m_256);
    mpz_clear(m_value);
    mpz_clear(m_scratch);
}

WideDecimalText& WideDecimalText::ForThread()
{
    thread_local WideDecimalText instance;
    return instance;
}

void WideDecimalText::Load(const uint8_t* bytes, uint32_t width)
{
    mpz_set_ui(m_value, 0);
    const uint32_t n = uint32_t((uint64_t(width) + 7) / 8);
    // The last byte is the most significant.
    for (uint32_t i = n; i > 0; --i) {
        mpz_mul(m_value, m_value, m_256);
        mpz_add_ui(m_value, m_value, bytes[i - 1]);
    }
    // Drops the padding bits: width 10 with bytes FF FF gives 1023.
    mpz_tdiv_r_2exp(m_value, m_value, width);
}

QString WideDecimalText::Render()
{
    // mpz_sizeinbase counts neither a minus sign nor the terminating zero, hence the 2.
    const size_t size = mpz_sizeinbase(m_value, 10) + 2;
    if (size_t(m_text.size()) < size)
        m_text.resize(int(size));
    mpz_get_str(m_text.data(), 10, m_value);
    const QString text = QString::fromLatin1(m_text.constData());
    return text.isEmpty() ? QStringLiteral("0") : text;
}

QString WideDecimalText::UnsignedText(const uint8_t* bytes, uint32_t width)
{
    if (width > MaxTextWidth)
        return QString();
    Load(bytes, width);
    return Render();
}

QString WideDecimalText::TwosComplementText(const uint8_t* bytes, uint32_t width)
{
    if (width > MaxTextWidth)
        return QString();
    Load(bytes, width);
    // Testing the width first keeps width - 1 from wrapping at 0.
    if (width > 0 && mpz_tstbit(m_value, width - 1)) {
        // The scratch mask is 2^width - 1. For width 4 and 1101, 13 xor 15 is 2, plus 1 is 3,
        // negated -3, which equals 13 - 16.
        mpz_set_ui(m_scratch, 0);
        mpz_setbit(m_scratch, width);
        mpz_sub_ui(m_scratch, m_scratch, 1);
        mpz_xor(m_value, m_value, m_scratch);
        mpz_add_ui(m_value, m_value, 1);
        mpz_neg(m_value, m_value);
    }
    return Render();
}

QString WideDecimalText::SignMagnitudeText(const uint8_t* bytes, uint32_t width)
{
    if (width > MaxTextWidth)
        return QString();
    Load(bytes, width);
    if (width > 0 && mpz_tstbit(m_value, width - 1)) {
        // For width 4, 1101 loses bit 3 and becomes 5, then -5.
        mpz_clrbit(m_value, width - 1);
        mpz_neg(m_value, m_value);
    }
    return Render();
}
