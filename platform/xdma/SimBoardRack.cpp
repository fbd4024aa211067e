/*
 * Hands out one shared simulated board per channel, building it on first request from the defaults
 * overlaid with the channel's line of the settings file. SettingsFromFile runs every line through
 * ParseLine, and Make joins the resulting settings with the current software factory. One mutex
 * covers the board map and the factory, while the file is read outside it. Boards are shared
 * pointers, so replacing or clearing an entry leaves a board alive for those who still hold it.
 */
#include "platform/xdma/SimBoardRack.h"

#include "platform/xdma/SimBoardFirmware.h"
#include "platform/xdma/XdmaPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// "A.B.C" into the register 0x10 form; false unless three numbers.
bool ParseFpgaRevision(const std::string& text, uint32_t& value)
{
    unsigned major = 0, minor = 0, patch = 0;
    char tail[16] = {};
    // The fourth field is optional, which gives 3 or 4 matches. "1.0.2" becomes 0x01000002 and
    // "1.0.2.golden" becomes 0x01008002. Bit 15 is the golden flag, hence the patch limit of
    // 0x7FFF. Another fourth field is accepted and ignored. On failure value keeps what it had.
    const int parsed = std::sscanf(text.c_str(), "%u.%u.%u.%15s", &major, &minor, &patch, tail);
    if (parsed < 3 || major > 255 || minor > 255 || patch > 0x7FFF)
        return false;
    const bool golden = parsed == 4 && std::string(tail) == "golden";
    value = major << 24 | minor << 16 | (golden ? 0x8000u : 0u) | patch;
    return true;
}

bool ParseSoftwareRevision(const std::string& text, uint16_t& value)
{
    // Major goes into the high byte, minor into the low one: "1.2" gives 0x0102. Text after the
    // second number is ignored, and value is untouched on failure.
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255)
        return false;
    value = uint16_t(major << 8 | minor);
    return true;
}

} // namespace

SimBoardRack::SimBoardRack()
    : factory([](SimBoard& board) -> std::unique_ptr<SimBoardSoftware> {
          return std::make_unique<SimBoardFirmware>(board);
      })
{
}

SimBoardRack& SimBoardRack::Instance()
{
    static SimBoardRack rack;
    return rack;
}

std::shared_ptr<SimBoard> SimBoardRack::Board(int channel)
{
    // Read on every call, also when the board exists; the result is then dropped, so a changed
    // file affects a channel only when its board is next made here.
    const SimBoard::Settings settings = SettingsFromFile(channel);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = boards.find(channel);
    if (it != boards.end())
        return it->second;
    return boards[channel] = Make(channel, settings);
}

std::shared_ptr<SimBoard> SimBoardRack::Install(int channel, const SimBoard::Settings& settings)
{
    std::lock_guard<std::mutex> lock(mutex);
    return boards[channel] = Make(channel, settings);
}

std::shared_ptr<SimBoard> SimBoardRack::Find(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = boards.find(channel);
    return it == boards.end() ? nullptr : it->second;
}

void SimBoardRack::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The next Board call for a channel makes a new board from the file.
    boards.clear();
}

void SimBoardRack::SetSoftwareFactory(SoftwareFactory next)
{
    std::lock_guard<std::mutex> lock(mutex);
    factory = std::move(next);
}

std::shared_ptr<SimBoard> SimBoardRack::Make(int channel, const SimBoard::Settings& settings)
{
    // Reads factory, so the caller must hold the mutex, as Board and Install do.
    auto board = std::make_shared<SimBoard>(channel, settings);
    board->SetSoftwareFactory(factory);
    return board;
}

SimBoard::Settings SimBoardRack::DefaultSettings(int channel)
{
    SimBoard::Settings settings;
    settings.scenario.featurePage = SimScenario::FeaturePage("SIMBOARD" + std::to_string(channel));
    return settings;
}

bool SimBoardRack::ParseLine(const std::string& line, int& channel, SimBoard::Settings& settings)
{
    // Without a '#', find gives npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    if (!(words >> word))
        return false;
    try {
        std::size_t used = 0;
        channel = std::stoi(word, &used);
        // stoi stops at the first character that is no digit, so "1x" is caught by the length
        // check; text without a number, or one out of range, throws. channel may already be
        // overwritten when false is returned, but settings is not.
        if (used != word.size() || channel < 0)
            return false;
    } catch (...) {
        return false;
    }
    settings = DefaultSettings(channel);
    std::string serial = "SIMBOARD" + std::to_string(channel);
    while (words >> word) {
        // The first '=' splits the word, so "serial=A=B" gives the serial "A=B". A word without
        // one is skipped.
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        if (key == "units" && value == "2")
            settings.scenario = SimScenario::TwoUnits();
        else if (key == "units" && value == "1")
            settings.scenario = SimScenario::Default();
        else if (key == "serial" && !value.empty())
            serial = value;
        else if (key == "fpga")
            ParseFpgaRevision(value, settings.fpgaRevision);
        else if (key == "software")
            ParseSoftwareRevision(value, settings.softwareRevision);
        else if (key == "image")
            ParseSoftwareRevision(value, settings.imageRevision);
        else if (key == "imageerror")
            settings.imageError = uint32_t(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "silent")
            settings.silent = value == "1";
    }
    // The units key replaces the whole scenario, feature page included. Writing the page after the
    // loop keeps the serial whichever order the keys come in.
    settings.scenario.featurePage = SimScenario::FeaturePage(serial);
    return true;
}

SimBoard::Settings SimBoardRack::SettingsFromFile(int channel) const
{
    SimBoard::Settings settings = DefaultSettings(channel);
    // If the file cannot be opened the loop ends at once and the defaults stand.
    std::ifstream file(XdmaPlatform::SimSettingsPath());
    std::string line;
    while (std::getline(file, line)) {
        int lineChannel = -1;
        SimBoard::Settings parsed;
        // No early exit: with several lines for a channel the last one wins as a whole, since each
        // is parsed over fresh defaults and not merged with earlier ones.
        if (ParseLine(line, lineChannel, parsed) && lineChannel == channel)
            settings = parsed;
    }
    return settings;
}
