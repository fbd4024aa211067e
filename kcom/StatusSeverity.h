#pragma once

#include <cstdint>

// Severity of the probe software's messages as they travel to the server: the
// type of a Generic message, the severity of a command handler's result
// entries and of the status-code table's rows. An entry counts as critical
// from Critical up. A decoded Generic message may carry any other number.
// The server's own severities are VelResEntry::Severity, numbered
// differently.
enum class StatusSeverity : int32_t
{
    None = 0,     // a Generic message without code or text
    Info = 1,     // logged as information
    Warning = 2,  // logged as a warning; fails a register access it is tagged with
    Error = 3,    // fails the command it is tagged with (capture control takes it as its refusal)
    Critical = 4, // the same; a result holding one is critical (its command failed)
    Ack = 5,
    Debug = 6,
};
