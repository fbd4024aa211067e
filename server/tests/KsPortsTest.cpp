/*
 * Checks the port numbers a program starts with, the text setting that moves them, and the block
 * of ports a test program reserves for itself. The text tests compare KsPorts objects rather than
 * single fields, so a port that moved without being named shows up too. The last two tests probe
 * the reservation as an outsider would, with a lock attempt, a Take call and a socket of their
 * own.
 */
#include "server/KsPorts.h"
#include "server/KsDiscovery.h"
#include "server/KsIpChangerIntf.h"
#include "testsupport/TestPorts.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(KsPortsTest, ADefaultObjectHoldsTheProgramsPorts)
{
    const KsPorts ports;
    EXPECT_EQ(ports.management, 5000);
    EXPECT_EQ(ports.firstCapture, 6001);
    // 6001 + 1022, the same span that a capture setting without a last port gets.
    EXPECT_EQ(ports.lastCapture, 7023);
    EXPECT_EQ(ports.discovery, 61234);
    EXPECT_EQ(ports.discoveryReply, 61235);
    EXPECT_EQ(ports.netSettings, 4000);
    // The parts' own defaults are the same ports.
    EXPECT_EQ(KsDiscovery::RequestPort, ports.discovery);
    EXPECT_EQ(KsDiscovery::ReplyPort, ports.discoveryReply);
    EXPECT_EQ(KsIpChangerIntf::ServicePort, ports.netSettings);
}

TEST(KsPortsTest, TheTestSettingMovesTheNamedPortsAndRefusesAnythingElse)
{
    struct Case
    {
        const char* text;
        bool ok;
        // Refused rows leave this as {} and it is not read for them; they are compared with the
        // program's ports.
        KsPorts expected;  // when ok
        const char* error; // when not
    };
    const KsPorts program;
    // Changes a copy of the defaults, so each accepted row also expects every port it does not
    // name to stay as it was.
    auto with = [&](auto change) {
        KsPorts ports = program;
        change(ports);
        return ports;
    };
    // Besides the forms of a range, the rows fix that a repeated name takes its last value (1,
    // then 2, gives 2) and that a trailing comma is ignored, while a text without any pair is
    // refused.
    const Case cases[] = {
        {"management=41000", true, with([](KsPorts& p) { p.management = 41000; }), ""},
        {" management = 41000 , discovery=41001,discoveryreply=41002,netsettings=41003", true,
         with([](KsPorts& p) {
             // Blanks around names, '=' and values do not count, although a blank inside a number
             // is refused further down.
             p.management = 41000;
             p.discovery = 41001;
             p.discoveryReply = 41002;
             p.netSettings = 41003;
         }),
         ""},
        {"capture=41008-41015", true, with([](KsPorts& p) {
             p.firstCapture = 41008;
             p.lastCapture = 41015;
         }),
         ""},
        {"capture=41008", true, with([](KsPorts& p) {
             p.firstCapture = 41008;
             // Without a last port the range keeps the default's width: 7023 - 6001 = 1022, so
             // 41008 runs to 42030.
             p.lastCapture = 41008 + 1022;
         }),
         ""},
        {"capture=65000", true, with([](KsPorts& p) {
             p.firstCapture = 65000;
             // 65000 + 1022 would be 66022, so the range is cut at the highest port instead of
             // being refused.
             p.lastCapture = 65535;
         }),
         ""},
        {"capture=41008-41008", true, with([](KsPorts& p) {
             p.firstCapture = 41008;
             // A range of one port is valid; only a last port below the first is refused.
             p.lastCapture = 41008;
         }),
         ""},
        {"management=1,management=2", true, with([](KsPorts& p) { p.management = 2; }), ""},
        {"management=65535,", true, with([](KsPorts& p) { p.management = 65535; }), ""},
        {"", false, {}, "ULS_TEST_PORTS names no port."},
        {",", false, {}, "ULS_TEST_PORTS names no port."},
        {"management", false, {}, "ULS_TEST_PORTS: no '=' between name and port in 'management'."},
        {"management=", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management='."},
        {"management=0", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=0'."},
        {"management=65536", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=65536'."},
        {"management=0x10", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=0x10'."},
        {"management=-1", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=-1'."},
        {"management=5 000", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=5 000'."},
        {"Management=5000", false, {}, "ULS_TEST_PORTS: an unknown name in 'Management=5000'."},
        {"director=4999", false, {}, "ULS_TEST_PORTS: an unknown name in 'director=4999'."},
        {"capture=41015-41008",
         false,
         {},
         "ULS_TEST_PORTS: a last capture port below the first in 'capture=41015-41008'."},
        {"capture=41008-", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'capture=41008-'."},
        {"capture=-41008", false, {}, "ULS_TEST_PORTS: not a port of 1 to 65535 in 'capture=-41008'."},
        // A bad pair leaves the good ones before it unapplied too.
        {"management=41000,discovery=x",
         false,
         {},
         "ULS_TEST_PORTS: not a port of 1 to 65535 in 'discovery=x'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object for each row, so that no row sees ports moved by the one before.
        KsPorts ports;
        QString error;
        EXPECT_EQ(ports.Apply(c.text, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(ports, c.expected) << ports.ToText().toStdString();
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_EQ(ports, program) << ports.ToText().toStdString();
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(KsPortsTest, EveryPortTravelsInTheTextOfTheTestSetting)
{
    // All six values differ from the defaults and from each other, so a port left out of the text
    // or swapped with another would show when it is read back.
    KsPorts moved;
    moved.management = 41000;
    moved.discovery = 41001;
    moved.discoveryReply = 41002;
    moved.netSettings = 41003;
    moved.firstCapture = 41008;
    moved.lastCapture = 41015;
    EXPECT_EQ(moved.ToText(),
              "management=41000,capture=41008-41015,discovery=41001,discoveryreply=41002,netsettings=41003");
    KsPorts read;
    QString error;
    ASSERT_TRUE(read.Apply(moved.ToText(), error)) << error.toStdString();
    EXPECT_EQ(read, moved);
}

TEST(KsPortsTest, ATestProgramsPortsAreItsOwnBlockAndTheBlockIsHeldAgainstOthers)
{
    const int base = nettest::PortBlock::Base();
    const KsPorts ports = nettest::TestPorts();
    const QList<int> all = {ports.management,  ports.discovery,    ports.discoveryReply,
                            ports.netSettings, ports.firstCapture, ports.lastCapture};
    // The set drops duplicates, so equal sizes mean that all six ports differ, the first and last
    // capture port included.
    EXPECT_EQ(QSet<int>(all.begin(), all.end()).size(), all.size()) << ports.ToText().toStdString();
    for (int port : all) {
        EXPECT_GE(port, base);
        // The block is half open: base belongs to it, base + kSize does not.
        EXPECT_LT(port, base + nettest::PortBlock::kSize);
    }
    EXPECT_LE(ports.firstCapture, ports.lastCapture);
    // The same block for every later call of the program.
    EXPECT_EQ(nettest::TestPorts(), ports);

    // Another program (another open file description) cannot take the block's lock.
    const int fd =
        ::open(QFile::encodeName(nettest::PortBlock::LockFile(base)).constData(), O_RDWR | O_CLOEXEC);
    // Opened without O_CREAT, so this succeeds only if the lock file already exists.
    ASSERT_GE(fd, 0);
    // A flock lock conflicts between two opens even within one process, so this stands in for
    // another program. Without LOCK_NB the call would wait for a lock that this very program
    // holds.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

// What a program holds is seen by every other whatever its temporary folder, and also before
// any server of the holder has bound a port.
TEST(KsPortsTest, AProgramWithAnotherTemporaryFolderDoesNotTakeTheBlock)
{
    const int base = nettest::PortBlock::Base();
    QTemporaryDir otherTemp;
    ASSERT_TRUE(otherTemp.isValid());
    // The new folder is empty, so nothing in it can tell that the block is taken; the refusal has
    // to come from something outside it.
    EXPECT_EQ(nettest::PortBlock::Take(base, otherTemp.path()), nullptr);

    // The held port is none that a server of the block takes, and it refuses any other socket,
    // as the checks of programs that look for ports bound find it.
    const int held = base + nettest::PortBlock::kHeldOffset;
    const KsPorts ports = nettest::TestPorts();
    for (int port : {ports.management, ports.discovery, ports.discoveryReply, ports.netSettings})
        EXPECT_NE(port, held);
    // The capture ports are a range, so the held port must lie outside it, not merely differ from
    // its two ends.
    EXPECT_TRUE(held < ports.firstCapture || held > ports.lastCapture);
    // UDP and TCP ports are separate, so the refusal below shows that a UDP socket occupies the
    // port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The wildcard address collides with a holder on any local address.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(held));
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Tells an occupied port from other bind failures; errno is read before close, which may
    // overwrite it.
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(fd);
}

} // namespace
