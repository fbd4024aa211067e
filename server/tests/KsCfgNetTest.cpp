// The configuration files and, on the test program's own port of the network-settings service
// (4000 in the program), the box-mode NIC detection.

#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "common/KsErrorTable.h"
#include "platform/netsettings/NetSettingsStandIn.h"
#include "server/KsCfg.h"
#include "server/KsCfgKarvo.h"
#include "server/KsCfgNic.h"
#include "server/KsUserConnection.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Reduces a result to its error codes in entry order. Comparing the whole list also catches a
// surplus entry, and an empty list stands for a result without entries.
QList<quint32> Codes(const VelRes& res)
{
    QList<quint32> codes;
    for (int i = 0; i < res.Count(); ++i)
        codes << res.At(i)->getCode();
    return codes;
}

// Points the per-user data location at a folder of its own and writes the
// configuration files there.
class CfgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KsErrorTable::Table();
        // The old value is saved before it is replaced, and the replacement comes before
        // KsCfgFolder() is called, so that the folder is created below dataHome and not in the
        // user's own data location.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        ASSERT_TRUE(QDir().mkpath(KsCfgFolder()));
    }
    // A variable that was unset before comes back as an empty one, which the XDG rules treat like
    // an unset one.
    void TearDown() override { qputenv("XDG_DATA_HOME", savedDataHome); }

    // WriteOnly truncates, so a second call for the same name replaces the content. The file is
    // closed on return, before a loader reads it. A failed open ends only this helper, not the
    // calling test.
    static void Write(const QString& name, const QByteArray& content)
    {
        QFile file(KsCfgFolder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Collects what the configuration logs.
    void Listen(QObject* source)
    {
        // The cast is unchecked: source has to be a KsCfgKarvo. Call this before the load, as
        // earlier messages are lost. The lambda writes into the fixture, which outlives the
        // configuration objects local to a test.
        QObject::connect(static_cast<KsCfgKarvo*>(source), &KsCfgKarvo::Log,
                         [this](const QString& text, VelLog::MessageType type, bool) {
                             // Both lists grow together, so entry i of types belongs to entry i of
                             // logs.
                             logs << text;
                             types << type;
                         });
    }

    nettest::App app;
    const quint16 servicePort = nettest::TestPorts().netSettings;
    QTemporaryDir dataHome;
    QByteArray savedDataHome;
    QStringList logs;
    QList<VelLog::MessageType> types;
};

// The NIC properties that the detection tests compare, with the address as text so that expected
// values can be written as literals.
struct Nic
{
    QString name;
    QString address;
    bool fixed;
};

QList<Nic> Nics(const KsCfgKarvo& cfg)
{
    QList<Nic> nics;
    for (const KsCfgNic* nic : cfg.getNics())
        nics << Nic{nic->getName(), nic->getAddress().toString(), nic->getFixed()};
    return nics;
}

// Compares by position, so the order of detection counts too. The size check comes first because
// the loop indexes both lists by the size of one; when it fails, only this helper returns and the
// test goes on.
void ExpectNics(const KsCfgKarvo& cfg, const QList<Nic>& expected)
{
    const QList<Nic> got = Nics(cfg);
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name) << i;
        EXPECT_EQ(got[i].address, expected[i].address) << i;
        EXPECT_EQ(got[i].fixed, expected[i].fixed) << i;
    }
}

} // namespace

// The folder holds no configuration file here and no service is started, so the empty result shows
// that client mode needs neither. The empty log shows that its loopback NIC is set without a
// detection message.
TEST_F(CfgTest, ClientModeHasFixedValuesAndOneLoopbackNic)
{
    KsCfg cfg;
    Listen(cfg.getKarvo());
    const VelRes res = cfg.Load(true);
    EXPECT_TRUE(res.IsEmpty());
    const KsCfgKarvo* karvo = cfg.getKarvo();
    EXPECT_EQ(karvo->getName(), "Corvant");
    EXPECT_EQ(karvo->getSerial(), "MMXXIV");
    ASSERT_EQ(karvo->getNics().size(), 1);
    const KsCfgNic* nic = karvo->getNics()[0];
    EXPECT_EQ(nic->getName(), "localhost");
    EXPECT_EQ(nic->getAddress(), QHostAddress("127.0.0.1"));
    EXPECT_EQ(nic->getSubnet(), QHostAddress("255.0.0.0"));
    EXPECT_EQ(nic->getGateway(), QHostAddress("0.0.0.0"));
    EXPECT_TRUE(nic->getFixed());
    EXPECT_TRUE(logs.isEmpty());
}

TEST_F(CfgTest, NameAndSerialFileCases)
{
    struct Case
    {
        const char* what;
        const char* content; // null: no file
        // 0 means that the load succeeds; only then are name and serial compared.
        quint32 code;
        QString name;
        QString serial;
    };
    // Empty lines are dropped first, then the first two remaining ones become name and serial: the
    // fourth case leaves "Name  ", "  SN " and "extra", and the last is ignored. Fewer than two
    // remaining lines count as corrupt. The UTF-8 literals are split because a hex escape takes in
    // every hex digit that follows, such as the c of "ckerei" or the 1 after the sigma.
    const Case cases[] = {
        {"missing", nullptr, KsErr::KarvoNameAndSerialFileNotFound, "", ""},
        {"two lines", "Box One\nSN-1\n", 0, "Box One", "SN-1"},
        {"no final line end", "Box One\nSN-1", 0, "Box One", "SN-1"},
        {"empty lines skipped, blanks kept, extra ignored", "\n\nName  \n\n  SN \nextra\n", 0, "Name  ",
         "  SN "},
        {"a line of blanks is not empty", "   \nSN", 0, "   ", "SN"},
        {"CRLF line ends", "Box\r\nSN\r\n", 0, "Box", "SN"},
        {"UTF-8",
         "B\xc3\xa4"
         "ckerei\n\xce\xa3"
         "1\n",
         0,
         QString::fromUtf8("B\xc3\xa4"
                           "ckerei"),
         QString::fromUtf8("\xce\xa3"
                           "1")},
        {"one line", "Only\n", KsErr::KarvoNameAndSerialFileCorrupted, "", ""},
        {"only empty lines", "\n\n\n", KsErr::KarvoNameAndSerialFileCorrupted, "", ""},
        {"empty file", "", KsErr::KarvoNameAndSerialFileCorrupted, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's file; without this the case with null content would still
        // find one.
        QFile::remove(KsCfgFolder() + "/NameAndSerial.cfg");
        if (c.content)
            Write("NameAndSerial.cfg", c.content);
        // A new object for each case, so that no name or serial is left over from the case before.
        KsCfgKarvo cfg;
        const VelRes res = cfg.LoadNameAndSerial();
        EXPECT_EQ(Codes(res), c.code ? QList<quint32>{c.code} : QList<quint32>{});
        if (!c.code) {
            EXPECT_EQ(cfg.getName(), c.name);
            EXPECT_EQ(cfg.getSerial(), c.serial);
        }
    }
}

TEST_F(CfgTest, NicsFileLinesAreReadInOrderWithoutEmptyOnes)
{
    KsCfgKarvo cfg;
    // Read before the file is written, which gives the missing-file error.
    VelResV<QStringList> missing = cfg.ReadNicsFile();
    EXPECT_EQ(Codes(missing), QList<quint32>{KsErr::NetNicsFileReadFailed});
    EXPECT_TRUE(missing.At(0)->getText().startsWith("File Nics.cfg could not be read."));

    // The carriage return and the empty lines go, while the blanks around eth1 and the ",fixed"
    // stay: this step only splits lines, and trimming and flags are left to the detection.
    Write("Nics.cfg", "eth0,fixed\r\n\n eth1 \n\n");
    const VelResV<QStringList> lines = cfg.ReadNicsFile();
    EXPECT_TRUE(lines.IsEmpty());
    EXPECT_EQ(lines.getValue(), (QStringList{"eth0,fixed", " eth1 "}));
}

TEST_F(CfgTest, BoxLoadStopsAtAMissingOrCorruptFileAndLogsIt)
{
    struct Case
    {
        const char* what;
        const char* nameFile;
        const char* nicsFile;
        quint32 code;
    };
    const Case cases[] = {
        {"no name file", nullptr, "eth0\n", KsErr::KarvoNameAndSerialFileNotFound},
        {"corrupt name file", "Box\n", "eth0\n", KsErr::KarvoNameAndSerialFileCorrupted},
        {"no NIC file", "Box\nSN\n", nullptr, KsErr::NetNicsFileReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed so that a null entry in the table really means a missing file.
        QFile::remove(KsCfgFolder() + "/NameAndSerial.cfg");
        QFile::remove(KsCfgFolder() + "/Nics.cfg");
        if (c.nameFile)
            Write("NameAndSerial.cfg", c.nameFile);
        if (c.nicsFile)
            Write("Nics.cfg", c.nicsFile);
        KsCfg cfg;
        QStringList logged;
        QList<VelLog::MessageType> loggedTypes;
        // Connected to the KsCfg itself, so the message has to arrive at the outer object.
        // Listen() cannot be used for this, as it casts its source to KsCfgKarvo.
        QObject::connect(&cfg, &KsCfg::Log, [&](const QString& text, VelLog::MessageType type, bool) {
            logged << text;
            loggedTypes << type;
        });
        VelRes res = cfg.Load(false, servicePort);
        EXPECT_EQ(Codes(res), QList<quint32>{c.code});
        // A load that fails leaves no NIC behind, even where Nics.cfg names one.
        EXPECT_TRUE(cfg.getKarvo()->getNics().isEmpty());
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(loggedTypes[0], VelLog::CriticalError);
        // The code is appended as eight zero-padded hex digits: a code of 26 would end in "(ERROR
        // : 0x0000001a)".
        EXPECT_EQ(logged[0],
                  VelRes::ErrorText(c.code) + QString(" (ERROR : 0x%1)").arg(c.code, 8, 16, QChar('0')));
        // Logged once: the entry is marked reported.
        EXPECT_TRUE(res.ToString(true).isEmpty());
    }
}

TEST_F(CfgTest, DetectionReadsFixedFlagsAndNamesAsWritten)
{
    NetSettingsStandIn service;
    ASSERT_TRUE(service.Start(servicePort));
    const char* names[] = {"eth0", "eth1", "eth2", "eth3", "eth4", "my nic"};
    for (int i = 0; i < 6; ++i)
        service.SetInterface(names[i], QString("10.0.0.%1").arg(i + 1), "255.255.255.0", "10.0.0.254");
    Write("NameAndSerial.cfg", "Karvo-7\nK7-0042\n");
    // Each line tries one rule. Blanks around name and flag are trimmed (eth2), and runs of blanks
    // and tabs inside a name shrink to one space ("my nic"). The flag counts only as exactly
    // "fixed" in a line of two fields, so eth3 with a third field and eth4 in capitals are still
    // detected, but as not fixed.
    Write("Nics.cfg", "eth0,fixed\n"
                      "eth1\n"
                      " eth2 , fixed \n"
                      "eth3,fixed,extra\n"
                      "eth4,FIXED\n"
                      ",,,\n"
                      "\n"
                      "  my \t  nic ,fixed\n");
    KsCfg cfg;
    Listen(cfg.getKarvo());
    // The interfaces are all up before the load starts, so one pass finds them and each name is
    // queried once.
    VelRes res = cfg.Load(false, servicePort);
    EXPECT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
    EXPECT_EQ(cfg.getKarvo()->getName(), "Karvo-7");
    EXPECT_EQ(cfg.getKarvo()->getSerial(), "K7-0042");
    ExpectNics(*cfg.getKarvo(), {{"eth0", "10.0.0.1", true},
                                 {"eth1", "10.0.0.2", false},
                                 {"eth2", "10.0.0.3", true},
                                 {"eth3", "10.0.0.4", false},
                                 {"eth4", "10.0.0.5", false},
                                 {"my nic", "10.0.0.6", true}});
    const KsCfgNic* eth1 = cfg.getKarvo()->getNics()[1];
    EXPECT_EQ(eth1->getSubnet(), QHostAddress("255.255.255.0"));
    EXPECT_EQ(eth1->getGateway(), QHostAddress("10.0.0.254"));
    EXPECT_EQ(logs, (QStringList{"Detected NIC 'eth0' at IP address 10.0.0.1 (fixed).",
                                 "Detected NIC 'eth1' at IP address 10.0.0.2.",
                                 "Detected NIC 'eth2' at IP address 10.0.0.3 (fixed).",
                                 "Detected NIC 'eth3' at IP address 10.0.0.4.",
                                 "Detected NIC 'eth4' at IP address 10.0.0.5.",
                                 "Detected NIC 'my nic' at IP address 10.0.0.6 (fixed)."}));
    for (VelLog::MessageType type : types)
        EXPECT_EQ(type, VelLog::Info);
    // The comma-only line names nothing and is never asked for.
    EXPECT_EQ(service.Requests().size(), 6);
}

TEST_F(CfgTest, AnInterfaceThatComesUpLaterIsFoundOnALaterPass)
{
    NetSettingsStandIn service;
    ASSERT_TRUE(service.Start(servicePort));
    service.SetInterface("eth0", "10.0.0.1", "255.255.255.0", "10.0.0.254");
    Write("NameAndSerial.cfg", "Box\nSN\n");
    // eth1 stands first but is still down on the first pass, so the result shows that NICs are
    // listed in the order they were found, not in file order.
    Write("Nics.cfg", "eth1\neth0\n");
    // A second thread is needed because LoadKarvo blocks this one until the detection ends. It has
    // to be joined before the test returns: it refers to the local service, and destroying a
    // joinable std::thread terminates the program.
    std::thread later([&] {
        QThread::msleep(1500);
        service.SetInterface("eth1", "10.0.1.1", "255.255.255.0", "10.0.1.254");
    });
    KsCfgKarvo cfg;
    Listen(&cfg);
    QElapsedTimer clock;
    clock.start();
    const VelRes res = cfg.LoadKarvo(servicePort);
    const qint64 took = clock.elapsed();
    later.join();
    EXPECT_TRUE(res.IsEmpty());
    ExpectNics(cfg, {{"eth0", "10.0.0.1", false}, {"eth1", "10.0.1.1", false}});
    EXPECT_EQ(logs, (QStringList{"Detected NIC 'eth0' at IP address 10.0.0.1.",
                                 "Detected NIC 'eth1' at IP address 10.0.1.1."}));
    // The load cannot finish before eth1 is up, and it ends soon after the last name is found
    // instead of using up the ten seconds.
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 4000);
}

TEST_F(CfgTest, InterfacesThatNeverComeUpAreLeftOutAfterTenSecondsWithoutError)
{
    // The service is absent at first (every query fails), then reports eth8
    // at 0.0.0.0 and eth9 at an address that does not parse; only eth0 is up.
    NetSettingsStandIn service;
    // Set before the service runs, so eth0 is up from the first query that is answered. eth8 is
    // left unset on purpose.
    service.SetInterface("eth0", "10.0.0.1", "255.255.255.0", "10.0.0.254");
    service.SetInterface("eth9", "not-an-address", "255.255.255.0", "10.0.0.254");
    Write("NameAndSerial.cfg", "Box\nSN\n");
    Write("Nics.cfg", "eth8\neth9,fixed\neth0,fixed\n");
    std::thread later([&] {
        QThread::msleep(2500);
        service.Start(servicePort);
    });
    KsCfgKarvo cfg;
    Listen(&cfg);
    QElapsedTimer clock;
    clock.start();
    const VelRes res = cfg.LoadKarvo(servicePort);
    const qint64 took = clock.elapsed();
    later.join();
    // An interface that stays down is no error; it is just absent from the list and the log.
    EXPECT_TRUE(res.IsEmpty());
    ExpectNics(cfg, {{"eth0", "10.0.0.1", true}});
    EXPECT_EQ(logs, QStringList{"Detected NIC 'eth0' at IP address 10.0.0.1 (fixed)."});
    // The bounds leave room around ten seconds for the pauses between passes and for a slow
    // machine.
    EXPECT_GE(took, 9500);
    EXPECT_LT(took, 12500);
    // A full first pass asks for three names and each later one for the two still missing, which
    // adds up to 3, 5, 7: more than 6 takes at least three answered passes.
    EXPECT_GT(service.Requests().size(), 6); // eth8 and eth9 were asked for on several passes
}

TEST_F(CfgTest, AStoppedDetectionEndsAtOnceWithTheInterfacesFoundSoFar)
{
    NetSettingsStandIn service;
    ASSERT_TRUE(service.Start(servicePort));
    service.SetInterface("eth0", "10.0.0.1", "255.255.255.0", "10.0.0.254");
    Write("NameAndSerial.cfg", "Box\nSN\n");
    // The order matters: eth1 is asked for first and missed, then eth0 is found and its log
    // message triggers the stop. With eth0 first, the stop would come before eth1 had been asked
    // for.
    Write("Nics.cfg", "eth1\neth0\n");
    KsCfgKarvo cfg;
    // Stopped as the first pass ends, just before its pause: eth1 is still down.
    QObject::connect(&cfg, &KsCfgKarvo::Log, [&cfg] { cfg.StopDetection(); });
    QElapsedTimer clock;
    clock.start();
    const VelRes res = cfg.LoadKarvo(servicePort);
    // Staying below one retry pause shows that the stop is noticed without waiting the pause out.
    EXPECT_LT(clock.elapsed(), KsCfgKarvo::DetectRetryPauseMs);
    EXPECT_TRUE(res.IsEmpty());
    ExpectNics(cfg, {{"eth0", "10.0.0.1", false}});
    // One query per name, so no second pass was begun.
    EXPECT_EQ(service.Requests().size(), 2);
}

TEST(CfgNic, ConnectionsAreFoundCountedAndRemovedAcrossNics)
{
    KsCfgKarvo cfg;
    // Gives the configuration its loopback NIC at index 0, so the NIC appended below gets index 1.
    cfg.LoadClient();
    KsCfgNic* lo = cfg.getNics()[0];
    cfg.getNicList()->append(new KsCfgNic("eth0", QHostAddress("10.0.0.1"), QHostAddress("255.0.0.0"),
                                          QHostAddress("10.0.0.254"), false));
    KsCfgNic* eth0 = cfg.getNics()[1];
    EXPECT_EQ(cfg.FindNicByAddress(QHostAddress("10.0.0.1")), eth0);
    EXPECT_EQ(cfg.FindNicByAddress(QHostAddress("127.0.0.1")), lo);
    EXPECT_EQ(cfg.FindNicByAddress(QHostAddress("10.0.0.2")), nullptr);
    EXPECT_EQ(cfg.FindNicByName("eth0"), eth0);
    EXPECT_EQ(cfg.FindNicByName("eth1"), nullptr);

    // anna has a connection on both NICs, so finding her connections means searching across them.
    // AddConnection hands each object to its NIC, and the test deletes none itself.
    auto* anna1 = new KsUserConnection(1, lo, "anna", 5000);
    auto* ben = new KsUserConnection(2, eth0, "ben", 5000);
    auto* anna2 = new KsUserConnection(3, eth0, "anna", 5001);
    lo->AddConnection(anna1);
    eth0->AddConnection(ben);
    eth0->AddConnection(anna2);
    EXPECT_EQ(cfg.CountConnections(), 3);
    EXPECT_EQ(cfg.FindConnection(3), anna2);
    EXPECT_EQ(cfg.FindConnection(9), nullptr);
    // The result follows the order of the NICs, then the order in which connections were added.
    EXPECT_EQ(cfg.ConnectionsOfUser("anna"), (QList<KsUserConnection*>{anna1, anna2}));
    EXPECT_TRUE(cfg.HasUser("ben"));
    QList<KsUserConnection*> all;
    eth0->AppendConnections(all);
    EXPECT_EQ(all, (QList<KsUserConnection*>{ben, anna2}));

    // A NIC removes only its own connections: ben is on eth0, so lo refuses and changes nothing.
    // The configuration looks through its NICs and finds him, which takes the count from 3 to 2.
    EXPECT_FALSE(lo->RemoveConnection(ben));
    cfg.RemoveConnection(ben);
    EXPECT_FALSE(cfg.HasUser("ben"));
    EXPECT_EQ(cfg.CountConnections(), 2);
    // The rest are deleted with their NICs.
}

TEST(CfgNic, SerialisesNameAddressesAndFixedFlag)
{
    // The gateway is null on purpose, to cover the short form of an address next to two full ones.
    const KsCfgNic nic("eth1", QHostAddress("10.0.0.2"), QHostAddress("255.255.255.0"), QHostAddress(),
                       false);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixed because a stream otherwise uses the newest format of the Qt in use, and the expected
    // bytes could then change with the library.
    out.setVersion(17);
    out << nic;
    // An IPv4 address is a protocol byte 0 and the 32-bit address; a null one
    // only the protocol byte -1.
    EXPECT_EQ(bytes.toHex(), (nettest::Str("eth1") +
                              nettest::Hex("000a000002"
                                           "00ffffff00"
                                           "ff") +
                              nettest::Str("changeable"))
                                 .toHex());
}

// A late update names its target by pointer and serial together. Both must match a live record, so
// an update meant for a deleted NIC cannot reach a new one that happens to lie at the same
// address.
TEST(CfgNic, DelayedUpdatesReachOnlyLiveRecords)
{
    auto nic = std::make_unique<KsCfgNic>("eth0", QHostAddress("10.0.0.1"), QHostAddress("255.0.0.0"),
                                          QHostAddress("10.0.0.254"), false);
    KsCfgNic* raw = nic.get();
    const quint64 serial = nic->getSerial();
    // Right pointer but wrong serial: the update is refused and the address stays as it was.
    EXPECT_FALSE(KsCfgNic::UpdateIfAlive(raw, serial + 1, QHostAddress("10.0.0.9"), QHostAddress("255.0.0.0"),
                                         QHostAddress("10.0.0.254")));
    EXPECT_EQ(nic->getAddress(), QHostAddress("10.0.0.1"));
    EXPECT_TRUE(KsCfgNic::UpdateIfAlive(raw, serial, QHostAddress("10.0.0.9"), QHostAddress("255.255.0.0"),
                                        QHostAddress("10.0.0.1")));
    EXPECT_EQ(nic->getAddress(), QHostAddress("10.0.0.9"));
    EXPECT_EQ(nic->getSubnet(), QHostAddress("255.255.0.0"));
    nic.reset();
    // raw now dangles and may only be compared, not followed, so the call has to find that the
    // record is gone before touching it.
    EXPECT_FALSE(KsCfgNic::UpdateIfAlive(raw, serial, QHostAddress("10.0.0.7"), QHostAddress("255.0.0.0"),
                                         QHostAddress("10.0.0.254")));
}
