#pragma once

#include "kcom/StatusSeverity.h"

#include <cstdint>
#include <string>

// One coded message of a probe-software result. Code 0 marks an uncoded message
// whose text is the whole message; otherwise the text is a detail that the
// status-code table's text is combined with before it reaches the server.
class VelResStdMsg
{
public:
    VelResStdMsg(const uint32_t& code, const std::string& text, const StatusSeverity& severity,
                 const uint8_t& flag1, const uint8_t& flag2)
        : code(code), text(text), severity(severity), flag1(flag1), flag2(flag2)
    {
    }

    uint32_t code;
    std::string text;
    StatusSeverity severity; // from Info to Critical, as chosen by the producer
    uint8_t flag1;           // carried and copied, never interpreted
    uint8_t flag2;
};
