/*
 * Indexes the status rows by code and turns a code with its detail into a severity and a text. The
 * map points at the rows of kStatusCodeEntries instead of copying them.
 */
#include "probesw/core/StatusCodeTable.h"

#include "probesw/core/ProbeStatus.h"

StatusCodeTable::StatusCodeTable()
{
    std::size_t count = 0;
    const StatusCodeEntry* entries = Entries(count);
    // For a duplicate code emplace keeps the earlier row.
    for (std::size_t i = 0; i < count; ++i)
        map_.emplace(entries[i].code, &entries[i]);
}

const StatusCodeEntry* StatusCodeTable::Entries(std::size_t& count)
{
    count = sizeof(kStatusCodeEntries) / sizeof(kStatusCodeEntries[0]);
    return kStatusCodeEntries;
}

const StatusCodeEntry* StatusCodeTable::Find(uint32_t code) const
{
    auto it = map_.find(code);
    return it == map_.end() ? nullptr : it->second;
}

void StatusCodeTable::Lookup(uint32_t code, const std::string& detail, StatusSeverity& severity,
                             std::string& text) const
{
    if (code == ProbeStatus::FreeTextInfo) {
        severity = StatusSeverity::Info;
        text = detail;
        return;
    }
    // An unknown code stays an error, and its detail is dropped.
    severity = StatusSeverity::Error;
    const StatusCodeEntry* entry = Find(code);
    if (!entry) {
        text = kUnknownCodeText;
        return;
    }
    severity = entry->severity;
    text = entry->text;
    // The detail "Quad=2" is appended to the row's text as " (Quad=2)".
    if (!detail.empty())
        text += " (" + detail + ")";
}
