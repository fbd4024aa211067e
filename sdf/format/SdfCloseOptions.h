#pragma once

#include <cstdint>

// What closing a sample-data file writes.
struct SdfCloseOptions
{
    bool header = false;
    bool indexLink = false;
    // The header end of the file as its reader saw it (just after the end tag);
    // the index link record goes over that end tag, at position - 1.
    uint32_t linkPosition = 0;
    bool index = false;
    bool info = false;
    bool timestamps = false;

    void Clear() { *this = SdfCloseOptions(); }
    // A new file: header, index, info and timestamp sections, no link record.
    void SetDefaults()
    {
        header = true;
        index = true;
        info = true;
        timestamps = true;
        indexLink = false;
    }
    void SetIndex(bool flag) { index = flag; }
    void SetIndexLink(bool flag) { indexLink = flag; }
    void SetLinkPosition(uint32_t position) { linkPosition = position; }
};
