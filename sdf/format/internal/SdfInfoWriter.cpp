/*
 * Turns the info record into tagged numbers, each a tag byte followed by a VarInt, with an end tag
 * after the last.
 */
#include "sdf/format/internal/SdfInfoWriter.h"

#include "sdf/format/SdfFormat.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/VarInt.h"

#include <QIODevice>

int SdfInfoWriter::Write(QIODevice* file)
{
    const SdfInfoRecord none;
    const SdfInfoRecord& info = m_info ? *m_info : none;
    const struct
    {
        uint8_t tag;
        uint64_t value;
    } items[] = {{Sdf::InfoTagRows, info.rowCount},
                 {Sdf::InfoTagCaptures, info.captureCount},
                 {Sdf::InfoTagTrigger, info.triggerPosition}};
    for (const auto& item : items) {
        uint8_t bytes[1 + VarInt::MaxBytes + 1];
        bytes[0] = item.tag;
        const int n = VarInt::Encode(item.value, 8, bytes + 1);
        // Tag and number go out in one write, so a short write shows as a count other than 1 + n;
        // an encoded length of 0 also gives -1.
        if (n == 0 || file->write(reinterpret_cast<const char*>(bytes), 1 + n) != 1 + n)
            return -1;
    }
    const char end = char(Sdf::TagEnd);
    return file->write(&end, 1) == 1 ? 0 : -1;
}
