#pragma once

#include <cstdint>

// Status codes that the probe-software base raises itself (texts in the
// status-code table). Statuses are 32-bit: 0 success, a table code, or
// kTransferFailed for a link transfer that failed.
namespace ProbeStatus {
constexpr uint32_t kOk = 0;
constexpr uint32_t kTransferFailed = 0xFFFFFFFF; // -1 of a link callback
constexpr uint32_t kMmrAccessFailed = 0xF0070001;
constexpr uint32_t kMboxSelfTestFailed = 0xF0080000;
constexpr uint32_t kMboxWriteFailed = 0xF0080002;
constexpr uint32_t kMboxReadFailed = 0xF0080003;
constexpr uint32_t kMboxCorrupted = 0xF0080005;
constexpr uint32_t kMboxEmptyRead = 0xF0080006;
constexpr uint32_t kHmboxLoopbackMismatch = 0xF0090000;
constexpr uint32_t kImboxUnknownType = 0xF00A0003;
constexpr uint32_t kIpRxOverflow = 0xF00B000B;
constexpr uint32_t kRomNoData = 0xF00C0002;
constexpr uint32_t kRomFormat = 0xF00C0003;
constexpr uint32_t kRomLength = 0xF00C0005;
} // namespace ProbeStatus
