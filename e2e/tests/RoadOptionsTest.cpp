// The road program's command line: what is an address, and which options go together.

#include "e2e/RoadOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::RoadOptions;
using e2e::ServerAddress;

TEST(RoadOptionsTest, AnAddressIsAHostAndAPortOf1To65535)
{
    struct Row
    {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    // The rows sit on both sides of each limit: ports 1 and 65535 pass, 0 and 65536 don't. The
    // port of twenty nines exceeds 64 bits, so it must be refused and not wrap round to a valid
    // number.
    const Row rows[] = {
        {"127.0.0.1:5000", true, "127.0.0.1", 5000},
        {"localhost:65535", true, "localhost", 65535},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:99999999999999999999", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:50a0", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":5000", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"", false, "", 0},
    };
    for (const Row& row : rows) {
        ServerAddress address;
        EXPECT_EQ(ServerAddress::Parse(row.text, address), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(address.host, row.host) << row.text;
            EXPECT_EQ(address.port, row.port) << row.text;
        } else {
            // A refused text must leave the address as a new one prints, without a half result
            // such as the host of a text whose port was bad.
            EXPECT_EQ(address.Text(), ServerAddress().Text()) << row.text << ": changed on failure";
        }
    }
}

TEST(RoadOptionsTest, TheRoadsOptionsAreTakenOutAndWhatDoesNotFitIsRefused)
{
    // The two flags are compared only where ok is true; in refused rows they are placeholders.
    struct Row
    {
        std::vector<std::string> args;
        bool ok;
        bool external;
        bool shutDown;
    };
    // A misspelt option is refused as well, so a typing error can't silently start a road with
    // default settings.
    const Row rows[] = {
        {{}, true, false, false},
        {{"--address=127.0.0.1:5001"}, true, true, false},
        {{"--shut-down", "--address=localhost:5000"}, true, true, true},
        {{"--shut-down"}, false, false, false},              // a server the road starts ends anyway
        {{"--address=192.0.2.7:5000"}, false, false, false}, // notifications come back to loopback
        {{"--address=127.0.0.1"}, false, false, false},
        {{"--adress=127.0.0.1:5000"}, false, false, false},
    };
    for (const Row& row : rows) {
        // Take gets writable char pointers as main does, with the program's name first. The
        // pointers lead into storage, which must not grow once they are collected.
        std::vector<std::string> storage = {"uls_mainroad"};
        storage.insert(storage.end(), row.args.begin(), row.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(&s[0]);
        int argc = int(argv.size());
        RoadOptions options;
        std::string error;
        const std::string what = row.args.empty() ? "no option" : row.args.back();
        ASSERT_EQ(RoadOptions::Take(argc, argv.data(), options, error), row.ok) << what << ": " << error;
        // An error text and a refusal go together: success leaves the text empty, failure fills
        // it.
        EXPECT_EQ(error.empty(), row.ok) << what;
        if (row.ok) {
            // Only the program's name remains, so the options were removed from the arguments and
            // not just read.
            EXPECT_EQ(argc, 1) << what;
            EXPECT_EQ(options.external, row.external) << what;
            EXPECT_EQ(options.shutDown, row.shutDown) << what;
        }
    }
}

} // namespace
