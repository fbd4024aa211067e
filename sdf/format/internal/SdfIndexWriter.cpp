/*
 * Collects block records by signal and level and writes them with the signal definitions as one
 * index section. AddBlock files the blocks first; Write then builds the whole body in memory,
 * because the section's head carries the body's length and has to precede it. A failure while
 * building leaves the file untouched.
 */
#include "sdf/format/internal/SdfIndexWriter.h"

#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfBlockRecord.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/VarInt.h"
#include "sdf/format/internal/SignalIndices.h"

#include <QIODevice>

SdfIndexWriter::SdfIndexWriter()
{
    m_body.reserve(1024);
}

SdfIndexWriter::~SdfIndexWriter() = default;

bool SdfIndexWriter::AddBlock(const SdfBlockRecord& block)
{
    if (!block.signal || block.level > Sdf::MaxLevel)
        return false;
    // Signal and level together form the key, so each level of a signal gets its own block list,
    // created at its first block.
    const uint64_t key = Sdf::BlockKey(block.signal->getId(), block.level);
    auto it = m_indices.find(key);
    if (it == m_indices.end())
        it = m_indices.emplace(key, std::make_unique<SignalIndices>(*block.signal, block.level)).first;
    return it->second->AddEntry(block);
}

void SdfIndexWriter::AppendBytes(const void* bytes, size_t n)
{
    // Doubling keeps appending amortised constant for large tables.
    if (size_t(m_body.capacity()) < size_t(m_body.size()) + n) {
        // The capacity can be 0 after Write clears the body, and doubling 0 would never end the
        // loop below. From 1024, a need of 2100 bytes goes through 2048 to 4096.
        size_t capacity = size_t(m_body.capacity()) ? size_t(m_body.capacity()) : 1024;
        while (capacity < size_t(m_body.size()) + n)
            capacity *= 2;
        m_body.reserve(int(capacity));
    }
    m_body.append(static_cast<const char*>(bytes), int(n));
}

bool SdfIndexWriter::AppendVarInt(uint64_t value, int width)
{
    uint8_t bytes[VarInt::MaxBytes + 1];
    const int n = VarInt::Encode(value, width, bytes);
    if (n == 0)
        return false;
    AppendBytes(bytes, size_t(n));
    return true;
}

bool SdfIndexWriter::BuildDefinitions()
{
    const uint8_t tag = Sdf::IndexTagDefinitions;
    AppendBytes(&tag, 1);
    // Without a signal map a count of 0 is still written, so the definitions part is present in
    // the section either way.
    const uint32_t count = m_signals ? m_signals->Count() : 0;
    if (!AppendVarInt(count, 4))
        return false;
    if (!m_signals)
        return true;
    for (const auto& entry : *m_signals) {
        const SampleSignal& s = *entry.second;
        const uint32_t kind = s.getKind();
        bool ok = AppendVarInt(s.getId(), 4) && AppendVarInt(kind, 4);
        // The related id is written for these kinds alone, so a reader can tell whether it follows
        // only from the kind before it.
        if (kind & (Sdf::KindExpandedBit | Sdf::KindSwappedBus))
            ok = ok && AppendVarInt(s.getRelatedId(), 4);
        ok = ok && AppendVarInt(s.Width(), 4);
        if (kind & Sdf::KindComposedBus) {
            // The reader takes exactly width member ids.
            if (uint32_t(s.MemberCount()) != s.Width())
                return false;
            for (uint32_t id : s.MemberIds())
                ok = ok && AppendVarInt(id, 4);
        }
        // Names are Latin-1 on disk, one byte per character; the reader
        // decodes them the same way.
        const QByteArray name = s.getName().toLatin1();
        ok = ok && AppendVarInt(uint32_t(name.size()), 4);
        if (!ok)
            return false;
        AppendBytes(name.constData(), size_t(name.size()));
    }
    return true;
}

int SdfIndexWriter::Write(QIODevice* file)
{
    // Starting empty keeps a second Write from repeating the first body. The collected blocks
    // stay, so it lists them again along with those added since.
    m_body.clear();
    if (!BuildDefinitions())
        return -1;
    for (auto& entry : m_indices) {
        SignalIndices& indices = *entry.second;
        const uint8_t tag = Sdf::IndexTagBlockList;
        AppendBytes(&tag, 1);
        int headerLen = 0;
        const uint8_t* header = indices.Header(&headerLen);
        AppendBytes(header, size_t(headerLen));
        size_t bodySize = 0;
        const uint8_t* body = indices.Body(&bodySize);
        AppendBytes(body, bodySize);
    }
    const uint8_t end = Sdf::TagEnd;
    AppendBytes(&end, 1);

    uint8_t head[1 + VarInt::MaxBytes + 1];
    head[0] = Sdf::IndexTagSection;
    // The length covers the body alone, without the tag or itself. A body of 300 bytes is encoded
    // as 31 2C, so n is 2 and the head takes 3 bytes.
    const int n = VarInt::Encode(uint64_t(m_body.size()), 4, head + 1);
    if (n == 0)
        return -1;
    if (file->write(reinterpret_cast<const char*>(head), 1 + n) != 1 + n)
        return -1;
    // If this write fails, the head is already in the file, so the caller must treat -1 as a
    // possibly partial section.
    if (file->write(m_body) != m_body.size())
        return -1;
    return 0;
}
