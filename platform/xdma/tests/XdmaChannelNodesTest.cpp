/*
 * Runs the channel's file access and the fake root's builder against ordinary files in a temporary
 * folder. SimBoxRoot::Create lays out the device nodes, the class links and the settings file; the
 * channel test then opens nodes by channel number and compares what it wrote with the files'
 * contents. TempRoot must outlive the channel under test, since its destructor removes the tree.
 */
#include "platform/xdma/XdmaChannelNodes.h"
#include "common/KsErrorCodes.h"
#include "platform/xdma/SimBoxRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder.
class TempRoot
{
public:
    TempRoot()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/xdma-nodes-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempRoot() { fs::remove_all(path); }
    std::string path;
};

// A file that cannot be opened gives an empty string, not an error.
std::string Contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real backend on the plain files of a fake root: it opens and reaches the files it
// should, but no driver stands behind them.
TEST(XdmaChannelNodes, OpensTheNodesOfItsChannelOnAFakeRoot)
{
    TempRoot root;
    std::string error;
    ASSERT_TRUE(SimBoxRoot::Create(root.path, {{2, "01:00.0", ""}}, error)) << error;
    const std::string dev = root.path + "/dev";

    // The root holds channel 2 only, so opening channel 3 must fail and name the user node it
    // could not open.
    XdmaChannelNodes missing(dev, 3);
    EXPECT_EQ(missing.Open(), KsErr::HwPcieDriverStartFailed);
    EXPECT_NE(missing.Problem().find(dev + "/xdma3_user"), std::string::npos) << missing.Problem();
    EXPECT_TRUE(missing.FileIdsText().empty());

    XdmaChannelNodes channel(dev, 2);
    ASSERT_EQ(channel.Open(), 0u) << channel.Problem();
    EXPECT_NE(channel.FileIdsText().find("xdma2_c2h_0"), std::string::npos);

    // Registers are words at their byte address of the user node.
    EXPECT_EQ(channel.WriteRegister(0x1C, 0x11223344), 0u);
    uint32_t value = 0;
    EXPECT_EQ(channel.ReadRegister(0x1C, value), 0u);
    EXPECT_EQ(value, 0x11223344u);
    // The word at 0x1C covers bytes 0x1C to 0x1F, so the file ends at 0x20 and the read at 0x40
    // lies past its end.
    EXPECT_EQ(fs::file_size(dev + "/xdma2_user"), 0x20u);
    EXPECT_EQ(channel.ReadRegister(0x40, value), KsErr::HwPcieBoardRegisterAccessFailed);

    const uint8_t packet[8] = {0xFF, 0x9B, 0x00, 0x0B, 1, 2, 3, 4};
    EXPECT_EQ(channel.Write(packet, sizeof packet), 0u);
    // Read through a separate stream while the channel is still open, so the bytes must already
    // have reached the file.
    EXPECT_EQ(Contents(dev + "/xdma2_h2c_0"),
              std::string(reinterpret_cast<const char*>(packet), sizeof packet));

    // A plain file carries no event: the read fails at once rather than waiting.
    std::vector<uint8_t> buffer(XdmaChannel::kReadBufferSize);
    std::atomic<bool> stop{false};
    // Starts nonzero to show that a failed read sets the length to 0.
    uint32_t length = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.Read(buffer.data(), uint32_t(buffer.size()), length, stop),
              KsErr::HwPcieBoardReadFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(length, 0u);
    // The same read now reports the stop instead of the failure, so the stop flag takes
    // precedence.
    stop = true;
    EXPECT_EQ(channel.Read(buffer.data(), uint32_t(buffer.size()), length, stop),
              KsErr::HwPcieBoardReadStopped);
}

TEST(SimBoxRoot, LaysOutNodesClassLinksAndTheSettingsFile)
{
    TempRoot root;
    std::string error;
    ASSERT_TRUE(SimBoxRoot::Create(root.path, {{0, "01:00.0", "units=2"}, {1, "02:00.0", ""}}, error))
        << error;
    for (const char* node : {"xdma0_user", "xdma0_h2c_0", "xdma0_c2h_0", "xdma0_events_0", "xdma1_events_1"})
        EXPECT_TRUE(fs::exists(root.path + "/dev/" + node)) << node;
    // Compares the link's stored text, which is relative: two levels up from sys/class/xdma is
    // sys.
    EXPECT_EQ(fs::read_symlink(root.path + "/sys/class/xdma/xdma1_user").string(),
              "../../devices/pci0000:00/0000:00:02.0/0000:02:00.0/xdma/xdma1_user");
    const std::string settings = Contents(root.path + "/SimBoards.cfg");
    // The newlines pin whole lines: a board without settings is its bare channel number, with no
    // trailing space.
    EXPECT_NE(settings.find("\n0 units=2\n1\n"), std::string::npos) << settings;
}

} // namespace
