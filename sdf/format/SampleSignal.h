#pragma once

#include "sdf/format/SdfFormat.h"

#include <QString>
#include <QVector>

#include <cstdint>

// One signal of the table that an encoder writes into a sample-data file.
class SampleSignal
{
public:
    SampleSignal() = default;

    uint32_t getKind() const { return m_kind; }
    void setKind(uint32_t kind) { m_kind = kind; }
    const QString& getName() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    uint32_t getId() const { return m_id; }
    void setId(uint32_t id) { m_id = id; }
    // Parent bus of an expanded bit, or source bus of a swapped copy.
    uint32_t getRelatedId() const { return m_relatedId; }
    void setRelatedId(uint32_t id) { m_relatedId = id; }

    void SetWidth(uint32_t bits);
    uint32_t Width() const { return m_width; }
    uint32_t WidthInBytes() const { return m_widthInBytes; }

    // Row bit of the signal's bit 0; row bit 0 is bit 0 of byte 0.
    void SetBitOffset(uint32_t bit);
    uint32_t BitOffset() const { return m_bitOffset; }
    uint32_t ByteOffset() const { return m_byteOffset; }
    uint32_t BitInByte() const { return m_bitInByte; }

    // Members of a composed bus, bit 0 first.
    void AddMemberId(uint32_t id) { m_memberIds.append(id); }
    QVector<uint32_t> MemberIds() const { return m_memberIds; }
    int MemberCount() const { return m_memberIds.size(); }

private:
    uint32_t m_kind = Sdf::KindSingleBit;
    QString m_name;
    uint32_t m_id = 0;
    uint32_t m_relatedId = 0;
    QVector<uint32_t> m_memberIds;
    uint32_t m_width = 0;
    uint32_t m_widthInBytes = 0;
    uint32_t m_bitOffset = 0;
    uint32_t m_byteOffset = 0;
    uint32_t m_bitInByte = 0;
};
