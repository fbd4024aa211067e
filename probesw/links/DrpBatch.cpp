/*
 * Turns a flat register list into DRP writes and sends such writes as one marked batch.
 */
#include "probesw/links/DrpBatch.h"

#include "kcom/DrpConfig.h"
#include "probesw/core/IpRegBlock.h"

#include <algorithm>

int WriteDrpBatch(IpRegBlock& drp, const std::vector<DrpWrite>& writes)
{
    int status = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const uint8_t first = i == 0 ? 1 : 0;
        const uint8_t last = i + 1 == writes.size() ? 1 : 0;
        // A failure is remembered but does not end the loop, so the write marked last still goes
        // out. An empty list sends nothing and returns 0.
        if (drp.Write(&writes[i].address, &writes[i].value, &writes[i].mask, &first, &last) != 0)
            status = -1;
    }
    return status;
}

std::vector<DrpWrite> DrpWritesOf(const DrpConfig& config)
{
    const auto& words = config.getWords();
    // Seven words with a count of 3 yield two entries; the odd word is ignored.
    const std::size_t count = std::min<std::size_t>(config.getCount(), words.size() / 3);
    std::vector<DrpWrite> writes;
    writes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        writes.push_back({words[3 * i], words[3 * i + 1], words[3 * i + 2]});
    return writes;
}
