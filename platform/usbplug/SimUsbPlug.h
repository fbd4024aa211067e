#pragma once

#include "platform/ft600/SimUsbProbe.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plugging simulated probes into the simulated USB bus, as a person plugs real ones: each
// attached probe is a SimUsbProbe on SimUsbBus (so that FT_Create opens it) and a device
// folder in a sysfs-like folder (so that the hot-plug watcher sees it). It lives in the folder
// named by ULS_USB_SIM_DIR (default: "uls-usb-sim-<user id>" in the system's temporary folder):
//   probes     the settings file: the attached probes, one name a line ("probe1"); other
//              processes (uls-simprobe) edit it, and this process follows it
//   devices/   one folder per attached probe, named after it, holding idVendor "0403",
//              idProduct "601e", bcdDevice "0100" and product "FTDI SuperSpeed-FIFO Bridge"
//   flash/     one file per probe name, its flash's content (SimFlashFile): loaded when a
//              probe of that name is attached, written whenever a flash program on it ends and
//              when it is detached. Flash is not volatile: the files stay when a probe is
//              pulled out and when a process ends, so a probe plugged in again, or met by the
//              next server, holds what was programmed; removing a file gives the probe of that
//              name its scenario's flash again.
// On first use (the first hot-plug look of a process with ULS_USB=sim) the settings file is
// written afresh with ULS_USB_SIM_PROBES probes (default 1, so a server meets a probe) and the
// device folders are made to match. A thread, "SimUsbPlug", reads the file again whenever it
// changes (looked at every 100 ms): a name that appears attaches a new probe (its device
// folder appears after it is on the bus), one that goes detaches it (its folder goes first).
class SimUsbPlug
{
public:
    static SimUsbPlug& Instance();
    ~SimUsbPlug();
    SimUsbPlug(const SimUsbPlug&) = delete;
    SimUsbPlug& operator=(const SimUsbPlug&) = delete;

    std::string Folder() const { return folder_; }
    std::string DeviceFolder() const { return folder_ + "/devices"; }

    // In this process, at once; the settings file is rewritten to match. Attaching a name
    // that is attached returns its probe.
    std::shared_ptr<SimUsbProbe> Attach(const std::string& name,
                                        const SimScenario& scenario = SimScenario::Default());
    void Detach(const std::string& name);
    // The probe attached under that name; null when none.
    std::shared_ptr<SimUsbProbe> Probe(const std::string& name) const;
    std::vector<std::string> Attached() const;

    // The settings file of a folder, for the tool: read, and written whole (by rename).
    static std::string DefaultFolder();
    static std::vector<std::string> ReadProbes(const std::string& folder);
    static bool WriteProbes(const std::string& folder, const std::vector<std::string>& names);
    // A probe's flash as its file holds it, for whoever checks what a server programmed:
    // count bytes from address, 0xFF where erased; empty when there is no such file.
    static std::string FlashFile(const std::string& folder, const std::string& name);
    static std::vector<uint8_t> FlashBytes(const std::string& folder, const std::string& name,
                                           uint32_t address, std::size_t count);

private:
    explicit SimUsbPlug(std::string folder);

    void Watch();
    // Attaches and detaches until the probes are those of the file. Under applyMutex_.
    void Follow(const std::vector<std::string>& names);
    void Plug(const std::string& name, const SimScenario& scenario);
    void Unplug(const std::string& name);

    const std::string folder_;
    // Taken by whoever changes the attached set: the watch thread and the in-process calls.
    std::mutex applyMutex_;
    mutable std::mutex probesMutex_; // guards probes_
    std::map<std::string, std::shared_ptr<SimUsbProbe>> probes_;
    std::string lastFile_; // the settings file's content last followed; under applyMutex_
    std::atomic<bool> stop_{false};
    std::thread watch_;
};
