/*
 * Checks how accounts are kept: password digests and their sealed records, the client address
 * taken from a peer text, the accounts file with its backup, and the account settings. A password
 * becomes a digest, the digest is sealed into a record, and a later digest is verified against
 * that record. The file tests use real files in a temporary folder and compare the bytes on disk
 * as well as the returned result, since a result alone would not show a damaged or lost file.
 */
#include "common/KsErrorCodes.h"
#include "services/KsAccountSettings.h"
#include "services/KsUserAccountsFile.h"
#include "services/internal/KsPasswordHash.h"
#include "services/internal/KsPeerAddress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a test that must
// tell the two apart has to check for existence itself.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, which is why this one returns void; a failed
// open ends the helper but not the test that called it. The bytes are flushed when f is destroyed,
// before the caller goes on to read them.
void WriteAll(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Searches the whole result, so a test does not depend on the position of the entry or on what
// else was reported with it.
bool HasCode(const VelRes& res, quint32 code)
{
    for (int i = 0; i < res.Count(); ++i)
        if (res.At(i)->getCode() == code)
            return true;
    return false;
}

// The 64 bytes of a SHA-512 digest become 128 hex characters. The letter case matters, because
// digests are later compared as bytes.
TEST(KsPasswordHashTest, DigestIsLowerHexSha512OfUtf8)
{
    // SHA-512 of "abc".
    EXPECT_EQ(
        KsPasswordHash::DigestOf("abc"),
        QByteArray(
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f"));
}

TEST(KsPasswordHashTest, SealHidesTheDigestAndVerifiesOnlyTheSameBytes)
{
    const QByteArray digest = KsPasswordHash::DigestOf("secret");
    const QByteArray sealed = KsPasswordHash::Seal(digest, KsPasswordHash::kMinIterations);
    EXPECT_TRUE(KsPasswordHash::IsSealed(sealed));
    EXPECT_FALSE(sealed.contains(digest));
    // The fields of a record are separated by '$': the scheme, the iteration count, here the
    // minimum of 1000, and two more, the last of which is the key.
    EXPECT_TRUE(sealed.startsWith("pbkdf2-sha512$1000$"));
    // A fresh salt each time.
    EXPECT_NE(sealed, KsPasswordHash::Seal(digest, KsPasswordHash::kMinIterations));

    EXPECT_TRUE(KsPasswordHash::Verify(sealed, digest));
    // The same number in upper case is a different byte string and must fail, as must the digest
    // with the last of its 128 characters cut off.
    EXPECT_FALSE(KsPasswordHash::Verify(sealed, digest.toUpper()));
    EXPECT_FALSE(KsPasswordHash::Verify(sealed, digest.left(127)));
    EXPECT_FALSE(KsPasswordHash::Verify(sealed, QByteArray()));
    EXPECT_FALSE(KsPasswordHash::Verify(sealed, KsPasswordHash::DigestOf("Secret")));
}

TEST(KsPasswordHashTest, MalformedRecordsAreNotSealedAndCompareAsPlainBytes)
{
    const QByteArray digest = KsPasswordHash::DigestOf("x");
    const QByteArray sealed = KsPasswordHash::Seal(digest, KsPasswordHash::kMinIterations);
    QList<QByteArray> parts = sealed.split('$');
    // Each bad record spoils one field and keeps the others valid: this one cuts the key to 10
    // characters, the next one raises the iteration count to 999999999. A test with several broken
    // fields would not show which check refused it.
    const QByteArray badKey = parts[0] + '$' + parts[1] + '$' + parts[2] + '$' + parts[3].left(10);
    const QByteArray hugeCount = parts[0] + "$999999999$" + parts[2] + '$' + parts[3];
    for (const QByteArray& stored : {digest, QByteArray(), QByteArray("pbkdf2-sha512$$$"), badKey, hugeCount,
                                     QByteArray("md5$1$aa$bb")}) {
        EXPECT_FALSE(KsPasswordHash::IsSealed(stored)) << stored.constData();
        // A value that is not a sealed record is compared directly with the digest, so of these
        // six only the first, the plain digest itself, verifies. An empty stored value does not
        // match.
        EXPECT_EQ(KsPasswordHash::Verify(stored, digest), stored == digest) << stored.constData();
    }
}

TEST(KsPeerAddressTest, AcceptsOnlyIpv4PeerTexts)
{
    struct Case
    {
        const char* peer;
        quint32 code; // 0: accepted
        const char* address;
    };
    const Case cases[] = {
        {"ipv4:127.0.0.1:50122", 0, "127.0.0.1"},
        {"ipv4:10.1.2.3:1", 0, "10.1.2.3"},
        {"ipv6:[::1]:50122", KsErr::NetPeerInfoFormatInvalid, ""},
        {"ipv4:127.0.0.1", KsErr::NetPeerInfoFormatInvalid, ""},
        {"unix:/tmp/x:1", KsErr::NetPeerIpVersionUnsupported, ""},
        {"ipv4:127.0.1:5", KsErr::NetPeerIpAddressMalformed, ""},
    };
    for (const Case& c : cases) {
        const VelResV<QHostAddress> res = PeerAddress(c.peer);
        if (c.code == 0) {
            EXPECT_TRUE(res.IsEmpty()) << c.peer;
            EXPECT_EQ(res.getValue(), QHostAddress(QString(c.address))) << c.peer;
        } else {
            // A refusal carries exactly one entry. The ASSERT stops the test before At(0) is
            // called on an empty result.
            ASSERT_EQ(res.Count(), 1) << c.peer;
            EXPECT_EQ(res.At(0)->getCode(), c.code) << c.peer;
            EXPECT_EQ(res.At(0)->getSeverity(), VelResEntry::Crititcal);
            EXPECT_TRUE(res.At(0)->getShowDialog());
            EXPECT_TRUE(res.getValue().isNull());
        }
    }
    EXPECT_EQ(PeerAddress("ipv6:[::1]:5").At(0)->getText(),
              QString("Received peer information : ipv6:[::1]:5 is malformed."));
}

// Each test gets its own fixture and so its own folder, which QTemporaryDir deletes at the end
// together with the backups and set-aside files in it.
class KsUserAccountsFileTest : public ::testing::Test
{
protected:
    QString Name() const { return dir.path() + "/ServerAccounts.bin"; }
    QString Bak() const { return Name() + ".bak"; }
    QTemporaryDir dir;
};

TEST_F(KsUserAccountsFileTest, ReadFallsBackToTheBackupAndNeverTakesGarbageForNoAccounts)
{
    const QByteArray good = "<!DOCTYPE x>\n<Root>\n <UserAccount userName=\"a\"/>\n</Root>\n";
    const QByteArray older = "<Root><UserAccount userName=\"b\"/></Root>";
    // The garbage is cut off inside a tag and is not XML at all. The foreign text below is
    // well-formed and even holds a UserAccount, so it can be told apart only by its root element,
    // project instead of Root.
    const QByteArray garbage = "<Root><UserAcc";
    const QByteArray foreign = "<?xml version=\"1.0\"?><project><UserAccount userName=\"x\"/></project>";
    using Source = KsUserAccountsFile::Source;
    struct Case
    {
        const char* name;
        const QByteArray* main; // null: no file
        const QByteArray* bak;
        bool fails;
        Source source;
        const char* user; // first account read
    };
    const QByteArray empty;
    // A null pointer means that the file does not exist, a pointer to the empty array that it
    // exists with no bytes. Both count as no accounts when there is no backup, but with a backup
    // present both lead to the backup.
    const Case cases[] = {
        {"fresh", nullptr, nullptr, false, Source::None, ""},
        {"empty file", &empty, nullptr, false, Source::None, ""},
        {"file with a stale backup", &good, &older, false, Source::File, "a"},
        {"corrupt file, good backup", &garbage, &older, false, Source::Backup, "b"},
        {"file gone, good backup", nullptr, &older, false, Source::Backup, "b"},
        {"emptied file, good backup", &empty, &older, false, Source::Backup, "b"},
        {"corrupt file, no backup", &garbage, nullptr, true, Source::None, ""},
        {"corrupt file and backup", &garbage, &garbage, true, Source::None, ""},
        {"foreign file, no backup", &foreign, nullptr, true, Source::None, ""},
        {"foreign file, good backup", &foreign, &older, false, Source::Backup, "b"},
    };
    for (const Case& c : cases) {
        // The rows share one folder, so whatever the previous row left there has to go first; an
        // old set-aside file would upset the count at the end of the loop.
        for (const QString& aside : QDir(dir.path()).entryList({"*.unreadable-*"}))
            QFile::remove(dir.filePath(aside));
        QFile::remove(Name());
        QFile::remove(Bak());
        if (c.main)
            WriteAll(Name(), *c.main);
        if (c.bak)
            WriteAll(Bak(), *c.bak);
        KsUserAccountsFile file(Name());
        QDomDocument doc;
        // Starts with a value that the rows expecting None or Backup do not accept, so they pass
        // only if Read sets it, even when it fails.
        Source source = Source::File;
        const VelRes res = file.Read(doc, source);
        EXPECT_EQ(res.HasError(), c.fails) << c.name;
        EXPECT_EQ(source, c.source) << c.name;
        // A document that was not filled gives null elements and an empty attribute, so this line
        // also holds for the rows without accounts.
        EXPECT_EQ(doc.documentElement().firstChildElement().attribute("userName"), QString(c.user)) << c.name;
        if (c.fails) {
            EXPECT_TRUE(HasCode(res, KsErr::AcctFileOpenReadFailed)) << c.name;
            // Each failing row has a main file, which the dereference relies on; a new failing row
            // without one would need a check first.
            EXPECT_EQ(ReadAll(Name()), *c.main) << c.name << ": an unreadable file is left alone";
        }
        if (c.source == Source::Backup) {
            EXPECT_EQ(ReadAll(Name()), *c.bak) << c.name << ": the backup is put back";
            EXPECT_FALSE(res.IsEmpty()) << c.name << ": the fallback is reported";
        }
        // What an unreadable file held is never lost: the backup that replaces it keeps it aside.
        const QStringList aside = QDir(dir.path()).entryList({"ServerAccounts.bin.unreadable-*"});
        // True for the corrupt and the foreign file with a good backup. A missing or empty main
        // file held nothing worth keeping, so the backup replaces it without a set-aside copy.
        const bool keptAside = c.source == Source::Backup && c.main && !c.main->isEmpty();
        ASSERT_EQ(aside.size(), keptAside ? 1 : 0) << c.name;
        if (keptAside) {
            EXPECT_EQ(ReadAll(dir.filePath(aside[0])), *c.main) << c.name;
        }
    }
}

TEST_F(KsUserAccountsFileTest, WriteReplacesTheContentAndLeavesNoBackup)
{
    KsUserAccountsFile file(Name());
    EXPECT_TRUE(file.Write("<Root/>").IsEmpty());
    EXPECT_EQ(ReadAll(Name()), QByteArray("<Root/>"));
    EXPECT_FALSE(QFile::exists(Bak()));

    EXPECT_TRUE(file.Write("<Root>\n <UserAccount/>\n</Root>\n").IsEmpty());
    EXPECT_EQ(ReadAll(Name()), QByteArray("<Root>\n <UserAccount/>\n</Root>\n"));
    EXPECT_FALSE(QFile::exists(Bak()));
    // The listing shows that no temporary file stays behind either, which the checks for the
    // backup name would miss.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ServerAccounts.bin"});
}

TEST_F(KsUserAccountsFileTest, WriteNeverRewritesTheFileInPlace)
{
    // A second name of the file as it was: a write in place (truncate, then write) would show
    // through it, and a program killed between the two would leave a cut file behind.
    KsUserAccountsFile file(Name());
    ASSERT_TRUE(file.Write("<Root/>").IsEmpty());
    const QString earlier = dir.path() + "/earlier";
    // A hard link gives the same file a second name. If Write puts a new file under the first
    // name, the second still leads to the old bytes, "<Root/>"; a write in place would change what
    // both names show.
    ASSERT_EQ(::link(QFile::encodeName(Name()).constData(), QFile::encodeName(earlier).constData()), 0);
    ASSERT_TRUE(file.Write("<Root>\n <UserAccount/>\n</Root>\n").IsEmpty());
    EXPECT_EQ(ReadAll(earlier), QByteArray("<Root/>"));
    EXPECT_EQ(ReadAll(Name()), QByteArray("<Root>\n <UserAccount/>\n</Root>\n"));
}

TEST_F(KsUserAccountsFileTest, WriteThatCannotCreateTheFileFails)
{
    // The parent folder does not exist. Write has to report this and not create the folder, or the
    // accounts would seem saved in a place nobody set up.
    KsUserAccountsFile file(dir.path() + "/missing-folder/ServerAccounts.bin");
    const VelRes res = file.Write("<Root/>");
    EXPECT_TRUE(res.HasError());
    EXPECT_TRUE(HasCode(res, KsErr::AcctFileOpenWriteFailed));
}

TEST(KsAccountSettingsTest, DefaultsAndOverrides)
{
    QTemporaryDir dir;
    const QString name = KsAccountSettings::FileName(dir.path());
    // The file does not exist yet, so this shows that a missing settings file yields the defaults
    // and not an error.
    const KsAccountSettings defaults = KsAccountSettings::Read(name);
    EXPECT_EQ(defaults.adminUserName, QString("admin"));
    EXPECT_EQ(defaults.clientUserName, QString("user"));
    EXPECT_EQ(defaults.passwordHashIterations, KsPasswordHash::kDefaultIterations);

    // An empty value is treated by field: an empty password is taken as it is, an empty user name
    // falls back to "user". The count 5 lies below the minimum and is raised to it.
    WriteAll(name, "AdminUserName=root\nAdminPassword=\nClientUserName=\nPasswordHashIterations=5\n");
    const KsAccountSettings read = KsAccountSettings::Read(name);
    EXPECT_EQ(read.adminUserName, QString("root"));
    EXPECT_EQ(read.adminPassword, QString());
    EXPECT_EQ(read.clientUserName, QString("user")) << "an empty user name keeps the default";
    EXPECT_EQ(read.passwordHashIterations, KsPasswordHash::kMinIterations);
}

} // namespace
