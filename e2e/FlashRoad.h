#pragma once

// ProgramFlash of an image into the probe of a server on the simulated USB bus, as a user's
// update tool streams it over the management port, read back from the probe's flash as the
// simulated bus keeps it (its flash file in the bus's folder).

#include "e2e/RoadClient.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace e2e {

// The simulated USB bus of the server: its folder (ULS_USB_SIM_DIR) and the probe in use.
struct SimBus
{
    std::string folder;
    std::string probe = "probe1";
};

class FlashRoad
{
public:
    FlashRoad(RoadClient& client, SimBus bus);

    // An image of a few pages and a part page, in chunks to target 0 (the flash's first
    // section, from its first byte), the first flagged start and the last one last: every chunk
    // is answered, and the flash holds the image byte for byte with the part page's rest
    // erased.
    void ProgramImage();
    // A chunk at an address off a page boundary: the probe refuses it, the stream ends without
    // a reply, LastError names the chunk, and the flash holds what it held.
    void RefusedChunk();

private:
    std::vector<uint8_t> Flash(uint32_t address, std::size_t count) const;

    RoadClient& client;
    const SimBus bus;
    QByteArray image;
};

} // namespace e2e
