/*
 * Keeps a set of simulated USB probes in step with a text file named probes that holds one name
 * per line. A watch thread polls the file and plugs or unplugs the difference, while Attach and
 * Detach make the change directly and then rewrite the file. A plugged probe exists in three
 * places: on SimUsbBus, in the probes_ map and as a folder of small identity files. applyMutex_ is
 * held over a whole change and probesMutex_ just around map accesses, in that order when both are
 * needed.
 */
#include "platform/usbplug/SimUsbPlug.h"

#include "platform/ft600/SimUsbBus.h"
#include "platform/probe/SimFlashFile.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A name becomes a folder name: letters, digits, "-" and "_" only, so that no line of the
// settings file can reach outside the device folder.
bool UsableName(const std::string& name)
{
    if (name.empty() || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// A missing or unreadable file gives an empty string, so deleting the probes file unplugs
// everything, just as emptying it does.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> ParseNames(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        // Unusable and repeated names are dropped silently, and the rest keep their order in the
        // file.
        if (UsableName(line) && std::find(names.begin(), names.end(), line) == names.end())
            names.push_back(line);
    }
    return names;
}

std::string Join(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// An unset or empty variable, or text after the number, gives 1: "3" means 3 probes, "3x" means 1,
// "0" means none and "12" is cut to 8.
unsigned InitialProbes()
{
    const char* text = std::getenv("ULS_USB_SIM_PROBES");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const unsigned long count = std::strtoul(text, &end, 10);
    return *end == '\0' ? unsigned(std::min(count, 8ul)) : 1;
}

} // namespace

SimUsbPlug& SimUsbPlug::Instance()
{
    // The environment is read once, when the first caller gets here; later changes to the variable
    // have no effect.
    static SimUsbPlug plug([] {
        const char* folder = std::getenv("ULS_USB_SIM_DIR");
        return folder && *folder ? std::string(folder) : DefaultFolder();
    }());
    return plug;
}

std::string SimUsbPlug::DefaultFolder()
{
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    // The user id keeps the folders of different users apart in the shared temporary directory.
    return ((error ? fs::current_path() : temp) / ("uls-usb-sim-" + std::to_string(::getuid()))).string();
}

SimUsbPlug::SimUsbPlug(std::string folder) : folder_(std::move(folder))
{
    std::error_code error;
    fs::create_directories(folder_, error);
    // The folder is its user's: nobody else plugs probes into this user's server.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, error);
    // Folders left by an earlier process have no probe behind them.
    fs::remove_all(DeviceFolder(), error);
    fs::create_directories(DeviceFolder(), error);
    // Unlike the device folder, the flash folder is not cleared, so flash contents outlive the
    // process.
    fs::create_directories(fs::path(folder_) / "flash", error);
    // Takes the bus into being first, so that it outlives this object.
    SimUsbBus::Instance();

    std::vector<std::string> names;
    for (unsigned i = 1; i <= InitialProbes(); ++i)
        names.push_back("probe" + std::to_string(i));
    {
        std::lock_guard<std::mutex> lock(applyMutex_);
        WriteProbes(folder_, names);
        // Remembering the text just written keeps the watcher from taking it for an outside
        // change. Attach and Detach do the same.
        lastFile_ = ReadText(folder_ + "/probes");
        Follow(names);
    }
    // The thread starts last because it uses the members set up above.
    watch_ = std::thread([this] { Watch(); });
}

SimUsbPlug::~SimUsbPlug()
{
    stop_ = true;
    // The thread works on this object's members, so it has to end before they are destroyed. It
    // looks at stop_ once per round of about 100 ms.
    if (watch_.joinable())
        watch_.join();
}

void SimUsbPlug::Watch()
{
    pthread_setname_np(pthread_self(), "SimUsbPlug");
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The lock covers reading and comparing too; otherwise the watcher could see the file
        // after Attach has written it but before lastFile_ is updated.
        std::lock_guard<std::mutex> lock(applyMutex_);
        const std::string text = ReadText(folder_ + "/probes");
        if (text == lastFile_)
            continue;
        lastFile_ = text;
        Follow(ParseNames(text));
    }
}

// The caller holds applyMutex_. With a and b attached and a file naming b and c, a is unplugged, c
// is plugged with the default scenario, and b keeps its object and state.
void SimUsbPlug::Follow(const std::vector<std::string>& names)
{
    // Attached returns a copy, so Unplug can erase from the map during the loop.
    for (const std::string& name : Attached()) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            Unplug(name);
    }
    for (const std::string& name : names) {
        if (!Probe(name))
            Plug(name, SimScenario::Default());
    }
}

// The device folder appears last, once the probe is on the bus and in the map, so whoever finds
// the folder can also find the device. Unplug goes the other way and removes the folder first.
void SimUsbPlug::Plug(const std::string& name, const SimScenario& scenario)
{
    auto probe = std::make_shared<SimUsbProbe>(scenario);
    probe->Model().KeepFlashIn(FlashFile(folder_, name));
    SimUsbBus::Instance().Attach(probe);
    {
        std::lock_guard<std::mutex> lock(probesMutex_);
        probes_[name] = probe;
    }
    // Made whole, then moved in place: a watcher never sees a device folder without its files.
    const fs::path staging = fs::path(DeviceFolder()) / ("." + name);
    std::error_code error;
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    WriteFile(staging / "idVendor", "0403\n");
    WriteFile(staging / "idProduct", "601e\n");
    WriteFile(staging / "bcdDevice", "0100\n");
    WriteFile(staging / "product", "FTDI SuperSpeed-FIFO Bridge\n");
    fs::rename(staging, fs::path(DeviceFolder()) / name, error);
}

void SimUsbPlug::Unplug(const std::string& name)
{
    std::shared_ptr<SimUsbProbe> probe;
    {
        std::lock_guard<std::mutex> lock(probesMutex_);
        auto it = probes_.find(name);
        if (it == probes_.end())
            return;
        // This copy keeps the probe alive after the map entry is gone, for the detach and the
        // flash saving below.
        probe = it->second;
        probes_.erase(it);
    }
    std::error_code error;
    fs::remove_all(fs::path(DeviceFolder()) / name, error);
    SimUsbBus::Instance().Detach(probe);
    // What an image cut off by the detach had programmed stays, as on a real flash.
    probe->Model().KeepFlash();
}

std::shared_ptr<SimUsbProbe> SimUsbPlug::Attach(const std::string& name, const SimScenario& scenario)
{
    std::lock_guard<std::mutex> lock(applyMutex_);
    // A name already plugged keeps its probe, and the scenario passed in is ignored.
    if (auto probe = Probe(name))
        return probe;
    if (!UsableName(name))
        return nullptr;
    Plug(name, scenario);
    WriteProbes(folder_, Attached());
    lastFile_ = ReadText(folder_ + "/probes");
    return Probe(name);
}

void SimUsbPlug::Detach(const std::string& name)
{
    std::lock_guard<std::mutex> lock(applyMutex_);
    Unplug(name);
    WriteProbes(folder_, Attached());
    lastFile_ = ReadText(folder_ + "/probes");
}

std::shared_ptr<SimUsbProbe> SimUsbPlug::Probe(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(probesMutex_);
    auto it = probes_.find(name);
    // The caller shares ownership, so the object stays valid even if the probe is unplugged
    // meanwhile.
    return it == probes_.end() ? nullptr : it->second;
}

std::vector<std::string> SimUsbPlug::Attached() const
{
    std::lock_guard<std::mutex> lock(probesMutex_);
    std::vector<std::string> names;
    for (const auto& [name, probe] : probes_)
        names.push_back(name);
    return names;
}

std::vector<std::string> SimUsbPlug::ReadProbes(const std::string& folder)
{
    return ParseNames(ReadText(folder + "/probes"));
}

// The text goes to a staging file that is then renamed over the old one, so a reader sees either
// the old list or the new one. False means that a write or the rename failed.
bool SimUsbPlug::WriteProbes(const std::string& folder, const std::vector<std::string>& names)
{
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path staging = fs::path(folder) / ".probes";
    {
        std::ofstream file(staging, std::ios::binary | std::ios::trunc);
        file << Join(names);
        if (!file.good())
            return false;
    }
    fs::rename(staging, fs::path(folder) / "probes", error);
    return !error;
}

std::string SimUsbPlug::FlashFile(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / "flash" / name).string();
}

std::vector<uint8_t> SimUsbPlug::FlashBytes(const std::string& folder, const std::string& name,
                                            uint32_t address, std::size_t count)
{
    uint32_t size = 0;
    SimFlashFile::Pages pages;
    // The name becomes part of a path, so it is checked before any file is opened. The bytes come
    // from the saved file and not from a running probe; a bad name or a failed load gives an empty
    // result.
    if (!UsableName(name) || !SimFlashFile::Load(FlashFile(folder, name), size, pages))
        return {};
    return SimFlashFile::Bytes(pages, address, count);
}
