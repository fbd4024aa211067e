#pragma once

#include <cstdint>

// Severity of the probe software's messages as they travel to the server: the
// type of a Generic message and the severity of a command handler's result
// entries. A message counts as critical from Critical up. The server's own
// severities are VelResEntry::Severity, numbered differently.
struct StatusSeverity
{
    enum : int32_t
    {
        None = 0,
        Info = 1,
        Warning = 2,
        Error = 3,
        Critical = 4,
        Ack = 5,
        Debug = 6
    };
};
