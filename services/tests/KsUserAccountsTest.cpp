#include "services/KsUserAccounts.h"
#include "common/KsErrorCodes.h"
#include "services/internal/KsPasswordHash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class KsUserAccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteAll(dir.path() + "/AccountSettings.ini",
                 "PasswordHashIterations=1000\nAdminUserName=root\nAdminPassword=toor\n");
    }
    QString Name() const { return dir.path() + "/ServerAccounts.bin"; }

    QTemporaryDir dir;
};

TEST_F(KsUserAccountsTest, ElementsReadWithTheirDefaultsAndOthersAreSkipped)
{
    WriteAll(Name(), "<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n"
                     " <UserAccount userName=\"a\" fullName=\"A\" role=\"4\" emailAddress=\"a@x\" "
                     "creationDate=\"2024-02-29\" creationTime=\"13:14:15\" expirationDate=\"bad\"/>\n"
                     " <Other userName=\"skipped\"/>\n"
                     " <UserAccount role=\"x\"/>\n"
                     "</Root>\n");
    KsUserAccounts accounts(Name());
    EXPECT_TRUE(accounts.Load(false).IsEmpty());
    ASSERT_EQ(accounts.getAccounts().size(), 2);
    const KsUserAccount* a = accounts.getAccounts()[0];
    EXPECT_EQ(a->getFullName(), QString("A"));
    EXPECT_EQ(a->getRole(), 4);
    EXPECT_EQ(a->getEmailAddress(), QString("a@x"));
    EXPECT_EQ(a->getCreationDate(), QDate(2024, 2, 29));
    EXPECT_EQ(a->getCreationTime(), QTime(13, 14, 15));
    EXPECT_FALSE(a->getExpirationDate().isValid());
    const KsUserAccount* b = accounts.getAccounts()[1];
    EXPECT_EQ(b->getUserName(), QString("-"));
    EXPECT_EQ(b->getFullName(), QString("-"));
    EXPECT_EQ(b->getEmailAddress(), QString("-"));
    EXPECT_EQ(b->getRole(), 0);
    // The absent password was the empty digest; it is sealed like any other.
    EXPECT_TRUE(KsPasswordHash::IsSealed(b->getPassword()));
    EXPECT_TRUE(b->CheckPassword(QByteArray()));
}

TEST_F(KsUserAccountsTest, CredentialsFollowTheFirstMismatchAndExactNames)
{
    const QByteArray first = KsPasswordHash::DigestOf("one");
    const QByteArray second = KsPasswordHash::DigestOf("two");
    WriteAll(Name(), "<Root><UserAccount userName=\"dup\" password=\"" + first +
                         "\"/><UserAccount userName=\"dup\" password=\"" + second + "\"/></Root>");
    KsUserAccounts accounts(Name());
    ASSERT_TRUE(accounts.Load(false).IsEmpty());
    struct Case
    {
        const char* user;
        QByteArray digest;
        quint32 code;
    };
    const Case cases[] = {
        {"dup", first, 0},
        {"dup", second, KsErr::AcctPasswordInvalid}, // the first account with that name did not match
        {"dup", first.toUpper(), KsErr::AcctPasswordInvalid},
        {"Dup", first, KsErr::AcctUnknownUserName},
        {"nobody", first, KsErr::AcctUnknownUserName},
    };
    for (const Case& c : cases) {
        const VelResV<KsUserAccount*> res = accounts.CheckCredentials(c.user, c.digest);
        if (c.code == 0) {
            EXPECT_FALSE(res.HasError()) << c.user;
            EXPECT_EQ(res.getValue(), accounts.getAccounts()[0]);
        } else {
            ASSERT_EQ(res.Count(), 1) << c.user;
            EXPECT_EQ(res.At(0)->getCode(), c.code) << c.user;
            EXPECT_EQ(res.getValue(), nullptr);
        }
    }
}

TEST_F(KsUserAccountsTest, AFreshBoxGetsTheConfiguredAdministratorSaved)
{
    KsUserAccounts accounts(Name());
    EXPECT_FALSE(accounts.Load(false).HasError());
    ASSERT_EQ(accounts.getAccounts().size(), 1);
    const KsUserAccount* admin = accounts.getAccounts()[0];
    EXPECT_EQ(admin->getUserName(), QString("root"));
    EXPECT_EQ(admin->getFullName(), QString("Administrator"));
    EXPECT_EQ(admin->getRole(), 1);
    EXPECT_TRUE(admin->getCreationDate().isValid());
    EXPECT_FALSE(accounts.CheckCredentials("root", KsPasswordHash::DigestOf("toor")).HasError());
    EXPECT_FALSE(QFile::exists(Name() + ".bak"));
    const QByteArray text = ReadAll(Name());
    EXPECT_TRUE(text.startsWith("<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n <UserAccount "));
    EXPECT_FALSE(text.contains(KsPasswordHash::DigestOf("toor")));

    // A root without accounts gets the administrator too, without an error.
    WriteAll(Name(), "<Root><Other/></Root>");
    EXPECT_FALSE(accounts.Load(false).HasError());
    EXPECT_EQ(accounts.getAccounts().size(), 1);
}

TEST_F(KsUserAccountsTest, ClientModeReadsTheFileBesideItsDefaultAccountAndAStoredNameWins)
{
    // Accounts saved in an earlier client run, one of them the default account with a
    // password changed since.
    WriteAll(Name(), QByteArray("<Root><UserAccount userName=\"bob\" password=\"") +
                         KsPasswordHash::DigestOf("b") + "\"/></Root>");
    {
        KsUserAccounts accounts(Name());
        EXPECT_FALSE(accounts.Load(true).HasError());
        ASSERT_EQ(accounts.getAccounts().size(), 2);
        EXPECT_EQ(accounts.getAccounts()[0]->getUserName(), QString("user"));
        EXPECT_EQ(accounts.getAccounts()[0]->getFullName(), QString("Default user"));
        EXPECT_EQ(accounts.getAccounts()[1]->getUserName(), QString("bob"));
        EXPECT_FALSE(accounts.CheckCredentials("user", KsPasswordHash::DigestOf("user")).HasError());
        EXPECT_FALSE(accounts.CheckCredentials("bob", KsPasswordHash::DigestOf("b")).HasError());
        VelResV<KsUserAccount*> user = accounts.Find("user");
        ASSERT_FALSE(user.HasError());
        user.getValue()->setPassword(KsPasswordHash::DigestOf("changed"));
        EXPECT_FALSE(accounts.Save().HasError());
    }
    KsUserAccounts again(Name());
    EXPECT_FALSE(again.Load(true).HasError());
    ASSERT_EQ(again.getAccounts().size(), 2);
    EXPECT_EQ(again.getAccounts()[0]->getUserName(), QString("user"));
    EXPECT_TRUE(again.CheckCredentials("user", KsPasswordHash::DigestOf("user")).HasError());
    EXPECT_FALSE(again.CheckCredentials("user", KsPasswordHash::DigestOf("changed")).HasError());
}

TEST_F(KsUserAccountsTest, AnUnreadableFileIsKeptAsideByTheClientAndLeftAloneByTheBox)
{
    struct Case
    {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"corrupt", "<Root><UserAccount userName=\"a\" password=\"\x01\x02"},
        {"cut short",
         "<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n <UserAccount userName=\"a\"/>\n"},
        {"foreign", "<project name=\"x\"><target/></project>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : QDir(dir.path()).entryList({"ServerAccounts.bin*"}))
            QFile::remove(dir.filePath(name));
        WriteAll(Name(), c.text);
        {
            KsUserAccounts box(Name());
            EXPECT_TRUE(box.Load(false).HasError());
            EXPECT_EQ(ReadAll(Name()), c.text);
        }
        KsUserAccounts client(Name());
        VelRes res = client.Load(true);
        EXPECT_FALSE(res.HasError()) << res.ToString().toStdString();
        EXPECT_TRUE(res.ToString().contains("cannot be read; it was kept as"))
            << res.ToString().toStdString();
        ASSERT_EQ(client.getAccounts().size(), 1);
        EXPECT_EQ(client.getAccounts()[0]->getUserName(), QString("user"));
        auto* account = new KsUserAccount();
        account->setUserName("n");
        account->setPassword(KsPasswordHash::DigestOf("p"));
        EXPECT_FALSE(client.Add(account).HasError());
        const QStringList aside = QDir(dir.path()).entryList({"ServerAccounts.bin.unreadable-*"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(ReadAll(dir.filePath(aside[0])), c.text);
        EXPECT_TRUE(ReadAll(Name()).contains("userName=\"n\""));
    }
}

TEST_F(KsUserAccountsTest, AnAddedAccountIsWrittenWithEmptyDatesAndSealedPassword)
{
    KsUserAccounts accounts(Name());
    ASSERT_FALSE(accounts.Load(false).HasError());
    auto* account = new KsUserAccount();
    account->setUserName("n");
    account->setPassword(KsPasswordHash::DigestOf("p"));
    EXPECT_TRUE(accounts.Add(account).IsEmpty());
    const QByteArray text = ReadAll(Name());
    EXPECT_TRUE(text.contains("userName=\"n\"")) << text.constData();
    EXPECT_EQ(text.count("creationDate=\"\""), 1);
    EXPECT_FALSE(text.contains(KsPasswordHash::DigestOf("p")));

    KsUserAccounts again(Name());
    ASSERT_TRUE(again.Load(false).IsEmpty());
    ASSERT_EQ(again.getAccounts().size(), 2);
    EXPECT_FALSE(again.CheckCredentials("n", KsPasswordHash::DigestOf("p")).HasError());
    EXPECT_EQ(again.Snapshot()[1].getUserName(), QString("n"));
}

} // namespace
