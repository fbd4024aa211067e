#pragma once

#include <cstdint>

// Byte layout of a sample-data file. Fixed-width numbers are little-endian,
// almost every other number is a VarInt (see VarInt.h).
//
//   0 .. 1023            header area: tagged items up to the end tag, then zeros
//   1024 ..              data blocks back to back, each named by a block list entry
//   after the blocks     index section, info section, timestamp section
//   then, per later bus operation, its data blocks and its own index section
//
// Byte 0 is the state byte: 0x00 while a new file is written (header all zero),
// 0x81 while an existing file is appended to, 0x01 once complete (0x01 is also
// the tag of the first header item). Closing writes it last of all.
//
// Header items (tag, payload): 01 format UUID (16 bytes), 02 version word
// (4 bytes), 03 index section offset (VarInt, once per section), 04 info offset
// (VarInt), 05 timestamp offset (VarInt, read but never written), 00 end.
//
// Index section: 03, VarInt length L, then L bytes of items ending with 00:
//   01 signal definitions: count, then per signal id, kind, [parent id if kind
//      0x0004], [source id if kind 0x0010], width, [width member ids if kind
//      0x0008], name length, name bytes (Latin-1)
//   02 block list: signal id, level, number of VarInts (4 per entry), then per
//      data block: offset, size, first sample, record count
// Data block: records of (VarInt sample delta from the first, value); values are
// ceil(w/8) bytes at level 0, at levels 1..16 one byte (bit 0 first, bit 1 last,
// bit 2 toggled) for w = 1, else first, last, minimum, maximum raw values.
// Info section: (tag, VarInt) items 01 rows, 02 captures, 03 trigger, then 00.
// Timestamp section: VarInt count, then per entry a flag byte (01 first value,
// 02 first invalid, 04 second value, 08 second invalid) and the valid values.
namespace Sdf {

constexpr int HeaderAreaSize = 1024;

constexpr uint8_t StateBeingWritten = 0x00;
constexpr uint8_t StateComplete = 0x01;
constexpr uint8_t StateAppending = 0x81;

constexpr uint8_t TagEnd = 0x00;
constexpr uint8_t TagFormatUuid = 0x01;
constexpr uint8_t TagVersion = 0x02;
constexpr uint8_t TagIndexOffset = 0x03;
constexpr uint8_t TagInfoOffset = 0x04;
constexpr uint8_t TagTimestampOffset = 0x05;
constexpr uint8_t TagAppending = 0x81;

constexpr uint8_t IndexTagSection = 0x03;
constexpr uint8_t IndexTagDefinitions = 0x01;
constexpr uint8_t IndexTagBlockList = 0x02;

constexpr uint8_t InfoTagRows = 0x01;
constexpr uint8_t InfoTagCaptures = 0x02;
constexpr uint8_t InfoTagTrigger = 0x03;

constexpr uint8_t TimestampFirstPresent = 0x01;
constexpr uint8_t TimestampFirstInvalid = 0x02;
constexpr uint8_t TimestampSecondPresent = 0x04;
constexpr uint8_t TimestampSecondInvalid = 0x08;

// {48889c38-d468-11e9-bb65-2a2ae2dbcce4} as 32-, 16- and 16-bit little-endian
// numbers followed by 8 bytes.
constexpr uint8_t FormatUuid[16] = {0x38, 0x9C, 0x88, 0x48, 0x68, 0xD4, 0xE9, 0x11,
                                    0xBB, 0x65, 0x2A, 0x2A, 0xE2, 0xDB, 0xCC, 0xE4};
constexpr const char* FormatUuidText = "{48889c38-d468-11e9-bb65-2a2ae2dbcce4}";
constexpr uint32_t VersionWord = 0x01010001;

constexpr int MaxLevel = 16;

constexpr uint32_t KindSingleBit = 0x0001;
constexpr uint32_t KindBus = 0x0002;
constexpr uint32_t KindExpandedBit = 0x0004;
constexpr uint32_t KindComposedBus = 0x0008;
constexpr uint32_t KindSwappedBus = 0x0010;
constexpr uint32_t KindReversed = 0x2000;

// Key of a signal's blocks at one level in the block tables.
inline uint64_t BlockKey(uint32_t signalId, uint8_t level)
{
    return (uint64_t(level) << 32) | signalId;
}

} // namespace Sdf
