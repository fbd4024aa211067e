#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct StatusCodeEntry
{
    uint32_t code;
    int32_t severity;
    const char* text;
};

// The probe software's status codes with their severities and texts, as the
// server shows them. Built once per status-message sender and never changed.
class StatusCodeTable
{
public:
    // Producers use this code for texts they compose themselves; it is not in
    // the table and always reaches the server as information.
    static constexpr uint32_t kFreeTextInfo = 0xF0000001;
    static constexpr uint32_t kCatchAll = 0xFFFF0000;
    static constexpr const char* kUnknownCodeText = "Unknown error code received.";

    StatusCodeTable();

    std::size_t Size() const { return map_.size(); }
    // Null when the code is not in the table.
    const StatusCodeEntry* Find(uint32_t code) const;
    // Severity and text that the server receives for a code and a detail text.
    void Lookup(uint32_t code, const std::string& detail, int32_t& severity, std::string& text) const;

    // The raw entries in table order.
    static const StatusCodeEntry* Entries(std::size_t& count);

private:
    std::map<uint32_t, const StatusCodeEntry*> map_;
};
