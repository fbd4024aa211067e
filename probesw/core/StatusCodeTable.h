#pragma once

#include "probesw/core/ProbeStatus.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// The probe software's status codes with their severities and texts, as the
// server shows them. Built once per status-message sender and never changed.
class StatusCodeTable
{
public:
    static constexpr const char* kUnknownCodeText = "Unknown error code received.";

    StatusCodeTable();

    std::size_t Size() const { return map_.size(); }
    // Null when the code is not in the table.
    const StatusCodeEntry* Find(uint32_t code) const;
    // Severity and text that the server receives for a code and a detail text.
    void Lookup(uint32_t code, const std::string& detail, StatusSeverity& severity, std::string& text) const;

    // The rows of ProbeStatus.h, in code order.
    static const StatusCodeEntry* Entries(std::size_t& count);

private:
    std::map<uint32_t, const StatusCodeEntry*> map_;
};
