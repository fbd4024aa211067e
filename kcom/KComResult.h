#pragma once

#include "kcom/StatusSeverity.h"

#include <cstdint>
#include <string>
#include <vector>

// One coded entry of a command handler's result, as the command decoder
// reports it: code 0 marks an uncoded entry that carries only its text.
struct KComResultEntry
{
    uint32_t code = 0;
    std::string text;
    StatusSeverity severity = StatusSeverity::Info;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
};

// What a command handler operation returns to the command decoder. This is
// the protocol's own form, so the protocol needs nothing of the probe
// software; the probe software converts its results into it.
class KComResult
{
public:
    std::vector<KComResultEntry> entries;
    // Only the IP register access reports one: the link it concerned.
    int32_t uuid = 0;

    void Add(uint32_t code, std::string text, StatusSeverity severity)
    {
        entries.push_back(KComResultEntry{code, std::move(text), severity, 0, 0});
    }
    // Critical: an entry of severity Critical or more.
    bool IsCritical() const
    {
        for (const KComResultEntry& e : entries) {
            if (e.severity >= StatusSeverity::Critical)
                return true;
        }
        return false;
    }
};

template <class T> class KComResultV : public KComResult
{
public:
    T value{};
};
