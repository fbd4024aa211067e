/*
 * Drives the process-wide SimUsbPlug three ways, by direct calls, by rewriting its settings file
 * and by running the command-line tool, then checks the simulated bus, the device folders and the
 * flash files. Direct calls take effect at once, while changes through the file are awaited with
 * Eventually. The instance outlives each test, so the fixture detaches whatever a test leaves.
 * main must set the environment before the first use of the instance.
 */
#include "platform/usbplug/SimUsbPlug.h"
#include "platform/ft600/SimUsbBus.h"
#include "platform/usbplug/UsbPlug.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string Read(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits for the settings file to be followed: the watch looks every 100 ms.
template <typename Done> bool Eventually(Done done)
{
    // At most 100 sleeps of 20 ms, about two seconds.
    for (int i = 0; i < 100 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked once more, so that a change during the last sleep still counts.
    return done();
}

bool OnBus(const std::shared_ptr<SimUsbProbe>& probe)
{
    const auto attached = SimUsbBus::Instance().Attached();
    return std::find(attached.begin(), attached.end(), probe) != attached.end();
}

int Tool(const std::string& arguments)
{
    // The child process inherits ULS_USB_SIM_DIR from main, so the tool edits the settings file
    // this process follows.
    const std::string command = std::string(ULS_SIMPROBE_TOOL) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // -1 stands apart from the tool's own exit codes 0, 1 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test process starts with no simulated probe (its main sets ULS_USB_SIM_PROBES=0) in a
// folder of its own.
class SimUsbPlugTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Attached() returns a list of its own, so detaching inside the loop does not disturb the
        // iteration.
        for (const std::string& name : plug.Attached())
            plug.Detach(name);
    }

    SimUsbPlug& plug = SimUsbPlug::Instance();
    // Must be declared after plug, which its initialiser uses.
    const fs::path devices = plug.DeviceFolder();
};

TEST_F(SimUsbPlugTest, AnAttachedProbeIsOnTheBusAndShowsAsAUsbDevice)
{
    EXPECT_TRUE(plug.Attached().empty());
    EXPECT_TRUE(fs::is_empty(devices));
    const auto probe = plug.Attach("bench");
    ASSERT_TRUE(probe);
    EXPECT_TRUE(OnBus(probe));
    EXPECT_EQ(Read(devices / "bench" / "idVendor"), "0403\n");
    EXPECT_EQ(Read(devices / "bench" / "idProduct"), "601e\n");
    EXPECT_EQ(Read(devices / "bench" / "product"), "FTDI SuperSpeed-FIFO Bridge\n");
    EXPECT_EQ(Read(fs::path(plug.Folder()) / "probes"), "bench\n");
    EXPECT_EQ(plug.Attach("bench"), probe);

    plug.Detach("bench");
    EXPECT_FALSE(OnBus(probe));
    EXPECT_FALSE(fs::exists(devices / "bench"));
    EXPECT_EQ(Read(fs::path(plug.Folder()) / "probes"), "");
}

TEST_F(SimUsbPlugTest, TheSettingsFileIsFollowedAndItsUnusableNamesAreLeftOut)
{
    const auto first = plug.Attach("first");
    // The list replaces the whole file, so "first" is detached because it is missing from it.
    ASSERT_TRUE(SimUsbPlug::WriteProbes(plug.Folder(), {"second", "../outside", "third"}));
    ASSERT_TRUE(Eventually([&] { return plug.Attached() == std::vector<std::string>{"second", "third"}; }));
    EXPECT_FALSE(OnBus(first));
    EXPECT_FALSE(fs::exists(devices / "first"));
    EXPECT_TRUE(fs::exists(devices / "second" / "idVendor"));
    EXPECT_TRUE(OnBus(plug.Probe("third")));
    EXPECT_FALSE(fs::exists(fs::path(plug.Folder()) / "outside"));
    EXPECT_FALSE(plug.Attach("a/b"));
}

TEST_F(SimUsbPlugTest, TheToolPlugsProbesInAndOut)
{
    EXPECT_EQ(Tool("attach"), 0);
    ASSERT_TRUE(Eventually([&] { return plug.Probe("probe1") != nullptr; }));
    EXPECT_EQ(Tool("attach lab-2"), 0);
    ASSERT_TRUE(Eventually([&] { return plug.Probe("lab-2") != nullptr; }));
    EXPECT_EQ(Tool("detach probe1"), 0);
    ASSERT_TRUE(Eventually([&] { return plug.Attached() == std::vector<std::string>{"lab-2"}; }));
    // Without a name the tool takes the last line of the file, here "lab-2".
    EXPECT_EQ(Tool("detach"), 0);
    ASSERT_TRUE(Eventually([&] { return plug.Attached().empty(); }));
    EXPECT_EQ(Tool("detach"), 1);
    // The tool writes the name, reads the file back without it and so returns 1; an unknown
    // command gives 2.
    EXPECT_EQ(Tool("attach ../x"), 1);
    EXPECT_EQ(Tool("unplug"), 2);
}

// One page program through the model's flash interpreter (platform 0xD9 arms, 0xDA takes the
// halves), as the probe software sends it: the image's last page, 0x5A from address 0.
void ProgramLastPage(SimProbe& model)
{
    std::vector<uint32_t> words{0x31000100u | 0xFF | (1u << 22) | (1u << 23), 0};
    // Keeps the two leading words and appends 64 data words: 256 bytes, addresses 0 to 0xFF.
    words.resize(2 + 64, 0x5A5A5A5Au);
    // Arms with the word count less one: 66 words give 65.
    model.Write(0xD9, uint16_t(words.size() - 1), 0xFFF);
    for (uint32_t w : words) {
        model.Write(0xDA, uint16_t(w), 0xFFFF);
        model.Write(0xDA, uint16_t(w >> 16), 0xFFFF);
    }
}

TEST_F(SimUsbPlugTest, AProbesFlashOutlivesItsDetachAndIsReadableFromItsFile)
{
    const std::string folder = plug.Folder();
    EXPECT_TRUE(SimUsbPlug::FlashBytes(folder, "keeper", 0, 4).empty()) << "never attached";
    ProgramLastPage(plug.Attach("keeper")->Model());
    const std::vector<uint8_t> programmed(4, 0x5A);
    // 0xFC to 0xFF are the page's last four bytes; 0x100 is the first byte past it and still
    // erased.
    EXPECT_EQ(SimUsbPlug::FlashBytes(folder, "keeper", 0xFC, 4), programmed);
    EXPECT_EQ(SimUsbPlug::FlashBytes(folder, "keeper", 0x100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(SimUsbPlug::FlashBytes(folder, "../keeper", 0, 4).empty());

    plug.Detach("keeper");
    EXPECT_EQ(plug.Attach("keeper")->Model().FlashBytes(0xFC, 4), programmed) << "plugged in again";
    EXPECT_EQ(plug.Attach("other")->Model().FlashBytes(0xFC, 4), std::vector<uint8_t>(4, 0xFF));

    // Without its file the name's next probe has the scenario's flash.
    plug.Detach("keeper");
    // Removed only after the detach, which writes the file and would bring it back.
    fs::remove(SimUsbPlug::FlashFile(folder, "keeper"));
    EXPECT_EQ(plug.Attach("keeper")->Model().FlashBytes(0xFC, 4), std::vector<uint8_t>(4, 0xFF));
}

TEST(UsbPlug, TheDeviceFolderFollowsTheUsbBackend)
{
    unsetenv("ULS_USB");
    EXPECT_EQ(UsbPlug::DeviceFolder(), "/sys/bus/usb/devices");
    setenv("ULS_USB", "sim", 1);
    EXPECT_EQ(UsbPlug::DeviceFolder(), SimUsbPlug::Instance().DeviceFolder());
    EXPECT_EQ(UsbPlug::Text(), "simulated USB bus in " + SimUsbPlug::Instance().Folder());
    unsetenv("ULS_USB");
}

} // namespace

int main(int argc, char** argv)
{
    // mkdtemp fills in the X's in place and returns a pointer into this string, so the string must
    // live as long as folder is used.
    std::string pattern = (fs::temp_directory_path() / "uls-usbplug-test-XXXXXX").string();
    char* folder = mkdtemp(pattern.data());
    if (!folder)
        return 1;
    setenv("ULS_USB_SIM_DIR", folder, 1);
    setenv("ULS_USB_SIM_PROBES", "0", 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // With an error code, a failed removal neither throws nor changes the test result.
    std::error_code error;
    fs::remove_all(folder, error);
    return code;
}
