#pragma once

#include <cstdint>

// The eye scan of one link's channels; the link manager keeps at most one per
// link. The scan itself comes with the eye-scan work.
class EyeScan
{
public:
    explicit EyeScan(uint32_t linkId) : linkId_(linkId) {}
    uint32_t getLinkId() const { return linkId_; }

private:
    uint32_t linkId_;
};
