#pragma once

#include <QString>
#include <QVector>

#include <cstdint>
#include <cstring>

struct SignalDefinition;

// One record of a signal as the decoder hands it out: its sample number and
// its value, with the value's fields and their text. A value points into the
// decoder's block cache and stays valid until the decoder's next call.
class SignalValue
{
public:
    // Text radixes.
    enum Radix
    {
        Binary = 1,
        Hex = 2,
        Unsigned = 3,
        TwosComplement = 4,
        SignMagnitude = 5
    };

    explicit SignalValue(const SignalDefinition* definition) : m_definition(definition) {}
    virtual ~SignalValue() = default;

    // Field(selector) rendered with the signal's width; empty for an unknown
    // radix or a field the value does not have.
    virtual QString Text(int selector, int radix);
    // The bytes of one field (bit 0 in bit 0 of byte 0), or null. Selectors:
    // 0 last, 1 first, 2 last, 3 changed/toggled, 4 minimum, 5 maximum; a raw
    // value answers every selector with the value.
    virtual const uint8_t* Field(int selector) = 0;

    uint64_t Sample() const
    {
        uint64_t sample = 0;
        if (m_sample)
            std::memcpy(&sample, m_sample, sizeof sample);
        return sample;
    }
    const SignalDefinition* Definition() const { return m_definition; }
    // The whole encoded value.
    const uint8_t* Value() const { return m_value; }

    // Points the value at a decoded record: its sample number (8 bytes, host
    // order, not necessarily aligned) and its value.
    void Set(const uint8_t* sample, const uint8_t* value)
    {
        m_sample = sample;
        m_value = value;
    }
    bool IsSet() const { return m_sample != nullptr; }

    // Text of width bits at bytes in one radix; empty above
    // WideDecimalText::MaxTextWidth.
    static QString RenderText(const uint8_t* bytes, uint32_t width, int radix);

protected:
    const SignalDefinition* m_definition;
    const uint8_t* m_sample = nullptr;
    const uint8_t* m_value = nullptr;
};

// A level-0 record: the raw value.
class SignalValueRaw : public SignalValue
{
public:
    using SignalValue::SignalValue;
    const uint8_t* Field(int selector) override;
};

// A folded record of a one-bit signal: bit 0 first, bit 1 last, bit 2 toggled.
class SignalValueFoldedBit : public SignalValue
{
public:
    using SignalValue::SignalValue;
    const uint8_t* Field(int selector) override;

private:
    uint8_t m_first = 0;
    uint8_t m_last = 0;
    uint8_t m_toggled = 0;
};

// A folded record of a bus: the first, last, minimum and maximum values.
class SignalValueFoldedBus : public SignalValue
{
public:
    explicit SignalValueFoldedBus(const SignalDefinition* definition);
    const uint8_t* Field(int selector) override;

private:
    // The changed flag, padded to the signal's width so that it renders
    // like the other fields.
    QVector<uint8_t> m_changed;
};
