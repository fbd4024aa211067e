// Prepares a fake root for a box with simulated boards:
//   simbox_root ROOT CHANNEL:PCIBUS[:SETTINGS] ...
// e.g. simbox_root /tmp/box 0:01:00.0 1:02:00.0:units=2,serial=B1
// SETTINGS are the board's key=value pairs (SimBoardRack), separated by commas.
// Then start the box program with ULS_XDMA_ROOT=ROOT.

#include "platform/xdma/SimBoxRoot.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: simbox_root ROOT CHANNEL:PCIBUS[:SETTINGS] ...\n");
        return 2;
    }
    std::vector<SimBoxBoard> boards;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t colon = arg.find(':');
        SimBoxBoard board;
        try {
            board.channel = std::stoi(arg.substr(0, colon));
        } catch (...) {
            std::fprintf(stderr, "bad board: %s\n", argv[i]);
            return 2;
        }
        // The PCI address holds a colon of its own: bus:device.function is "01:00.0".
        const std::string rest = colon == std::string::npos ? std::string() : arg.substr(colon + 1);
        const std::size_t settingsAt = rest.find(':', rest.find(':') + 1);
        board.pciBus = rest.substr(0, settingsAt);
        if (board.pciBus.size() != 7) {
            std::fprintf(stderr, "bad PCI address in: %s\n", argv[i]);
            return 2;
        }
        if (settingsAt != std::string::npos) {
            board.settings = rest.substr(settingsAt + 1);
            for (char& c : board.settings)
                c = c == ',' ? ' ' : c;
        }
        boards.push_back(board);
    }
    std::string error;
    if (!SimBoxRoot::Create(argv[1], boards, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
