#pragma once

#include "platform/xdma/SimBoard.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The simulated boards of the process, one per xdma channel, made on first use. A board's
// settings come from the stand-in settings file (XdmaPlatform::SimSettingsPath), one line per
// board: its channel, then blank-separated key=value pairs, '#' starting a comment:
//   units=1|2        the probe FPGA's scenario: one unit, or two (default 1)
//   serial=TEXT      the serial number in the flash's feature page (default SIMBOARD<channel>)
//   fpga=A.B.C       register 0x10 (default 1.0.2); fpga=A.B.C.golden sets the golden flag
//   software=A.B     register 0x0C (default 1.0)
//   silent=1         the software never answers
// A channel without a line gets the defaults. Unknown keys and malformed values are ignored.
class SimBoardRack
{
public:
    using SoftwareFactory = SimBoard::SoftwareFactory;

    static SimBoardRack& Instance();

    // The board of the channel, made with its settings and software when there is none yet.
    std::shared_ptr<SimBoard> Board(int channel);
    // Replaces the channel's board; the channel backends that hold the old one keep it.
    std::shared_ptr<SimBoard> Install(int channel, const SimBoard::Settings& settings);
    // Null when the channel has no board yet.
    std::shared_ptr<SimBoard> Find(int channel) const;
    void Clear();

    // The software of boards made from now on, run while a channel holds the board open; the
    // default is the probe software (SimBoardFirmware).
    void SetSoftwareFactory(SoftwareFactory factory);

    static SimBoard::Settings DefaultSettings(int channel);
    // The settings a line of the file gives its channel, over the defaults; false when the line
    // names no channel (a comment or blank line).
    static bool ParseLine(const std::string& line, int& channel, SimBoard::Settings& settings);

private:
    SimBoardRack();
    std::shared_ptr<SimBoard> Make(int channel, const SimBoard::Settings& settings);
    SimBoard::Settings SettingsFromFile(int channel) const;

    mutable std::mutex mutex; // guards boards and factory
    std::map<int, std::shared_ptr<SimBoard>> boards;
    SoftwareFactory factory;
};
