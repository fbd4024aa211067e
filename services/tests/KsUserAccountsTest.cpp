/*
 * Tests the account store against real files in a temporary folder: loading, checking credentials,
 * saving, and who may change what. The flag given to Load picks client mode (true) or the box
 * (false), which differ in their default account and in how they treat a file they cannot read.
 * Passwords go in as digests and are sealed by the store, so the tests verify them through its
 * check methods. A second store opened on the same path shows what really reached the disk.
 */
#include "services/KsUserAccounts.h"
#include "common/KsErrorCodes.h"
#include "services/internal/KsPasswordHash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty, which would satisfy a check that some text is
// absent. The tests therefore also look for text that has to be present.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed, and so flushed, when f goes out of scope; a store can load it as soon as
// this returns.
void WriteAll(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class KsUserAccountsTest : public ::testing::Test
{
protected:
    // The store finds these settings beside the accounts file, although it is given only the path
    // of the latter. The two Admin entries describe the account that the box creates when it has
    // none.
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
    // One full account with a malformed expiration date, one foreign element, and one account that
    // has nothing but a role that is not a number.
    WriteAll(Name(), "<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n"
                     " <UserAccount userName=\"a\" fullName=\"A\" role=\"4\" emailAddress=\"a@x\" "
                     "creationDate=\"2024-02-29\" creationTime=\"13:14:15\" expirationDate=\"bad\"/>\n"
                     " <Other userName=\"skipped\"/>\n"
                     " <UserAccount role=\"x\"/>\n"
                     "</Root>\n");
    KsUserAccounts accounts(Name());
    // Bad values are not reported and do not drop an account: the date "bad" reads as an invalid
    // QDate and the role "x" as 0.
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
    // Missing text attributes read as "-", so a caller cannot tell them by testing for an empty
    // string.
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
    // Two accounts share a name on purpose. The check stops at the first one and does not go on to
    // the second, even when the second's password would match.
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
    // Names and digests are compared with their case. An upper-case digest counts as a wrong
    // password, while "Dup" is an unknown name, so the two mistakes give different codes.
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
            // Success returns a pointer to the store's own object, not to a copy.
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
    // No accounts file exists yet. Load builds the administrator from the settings and saves it by
    // itself, since the file is read below without a call to Save.
    EXPECT_FALSE(accounts.Load(false).HasError());
    ASSERT_EQ(accounts.getAccounts().size(), 1);
    const KsUserAccount* admin = accounts.getAccounts()[0];
    EXPECT_EQ(admin->getUserName(), QString("root"));
    EXPECT_EQ(admin->getFullName(), QString("Administrator"));
    EXPECT_EQ(admin->getRole(), 1);
    EXPECT_TRUE(admin->getCreationDate().isValid());
    EXPECT_FALSE(accounts.CheckCredentials("root", KsPasswordHash::DigestOf("toor")).HasError());
    // There was no earlier file, so there is nothing to keep as a backup.
    EXPECT_FALSE(QFile::exists(Name() + ".bak"));
    const QByteArray text = ReadAll(Name());
    EXPECT_TRUE(text.startsWith("<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n <UserAccount "));
    // The digest is what CheckCredentials accepts, so anyone reading it from the file could log in
    // with it. Only the sealed form may be written.
    EXPECT_FALSE(text.contains(KsPasswordHash::DigestOf("toor")));

    // A root without accounts gets the administrator too, without an error.
    WriteAll(Name(), "<Root><Other/></Root>");
    EXPECT_FALSE(accounts.Load(false).HasError());
    // The store held one account before this second Load and holds one after it, so loading
    // replaces the list and does not add to it.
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
        // The file has no account named user, so client mode puts its default account in front and
        // the stored ones after it.
        EXPECT_FALSE(accounts.Load(true).HasError());
        ASSERT_EQ(accounts.getAccounts().size(), 2);
        EXPECT_EQ(accounts.getAccounts()[0]->getUserName(), QString("user"));
        EXPECT_EQ(accounts.getAccounts()[0]->getFullName(), QString("Default user"));
        EXPECT_EQ(accounts.getAccounts()[1]->getUserName(), QString("bob"));
        EXPECT_FALSE(accounts.CheckCredentials("user", KsPasswordHash::DigestOf("user")).HasError());
        EXPECT_FALSE(accounts.CheckCredentials("bob", KsPasswordHash::DigestOf("b")).HasError());
        VelResV<KsUserAccount*> user = accounts.Find("user");
        ASSERT_FALSE(user.HasError());
        // Find gives the store's own object, so this changes the account in memory; the Save that
        // follows is what carries it to the file.
        user.getValue()->setPassword(KsPasswordHash::DigestOf("changed"));
        EXPECT_FALSE(accounts.Save().HasError());
    }
    KsUserAccounts again(Name());
    // The file now has a user account of its own, so no second default is added. The count stays
    // at 2, and the original password no longer works although it is the default account's.
    EXPECT_FALSE(again.Load(true).HasError());
    ASSERT_EQ(again.getAccounts().size(), 2);
    EXPECT_EQ(again.getAccounts()[0]->getUserName(), QString("user"));
    EXPECT_TRUE(again.CheckCredentials("user", KsPasswordHash::DigestOf("user")).HasError());
    EXPECT_FALSE(again.CheckCredentials("user", KsPasswordHash::DigestOf("changed")).HasError());
}

TEST_F(KsUserAccountsTest, AnUnreadableFileIsKeptAsideByTheClientAndLeftAloneByTheBox)
{
    // Three ways to be unreadable: broken off inside an attribute value with control bytes in it,
    // cut off before the closing tag of the root, and complete XML with a different root element.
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
        // The trailing wildcard also removes the copies set aside by the previous case, so that
        // exactly one is found below.
        for (const QString& name : QDir(dir.path()).entryList({"ServerAccounts.bin*"}))
            QFile::remove(dir.filePath(name));
        WriteAll(Name(), c.text);
        {
            // The box reports an error and leaves every byte in place. It runs first and ends with
            // this scope, so the client then meets the same untouched file.
            KsUserAccounts box(Name());
            EXPECT_TRUE(box.Load(false).HasError());
            EXPECT_EQ(ReadAll(Name()), c.text);
        }
        KsUserAccounts client(Name());
        VelRes res = client.Load(true);
        // The client has to come up regardless, so the unreadable file becomes a notice in the
        // result and the default account is available.
        EXPECT_FALSE(res.HasError()) << res.ToString().toStdString();
        EXPECT_TRUE(res.ToString().contains("cannot be read; it was kept as"))
            << res.ToString().toStdString();
        ASSERT_EQ(client.getAccounts().size(), 1);
        EXPECT_EQ(client.getAccounts()[0]->getUserName(), QString("user"));
        auto* account = new KsUserAccount();
        account->setUserName("n");
        account->setPassword(KsPasswordHash::DigestOf("p"));
        // Add saves, which writes a new file under the original name. The old content survives
        // only because it was set aside, so the copy is compared byte for byte afterwards.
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
    // Add writes the file by itself; it is read on the next line without a call to Save.
    EXPECT_TRUE(accounts.Add(account).IsEmpty());
    const QByteArray text = ReadAll(Name());
    EXPECT_TRUE(text.contains("userName=\"n\"")) << text.constData();
    // Two accounts are in the file, but only the new one has no creation date. The administrator
    // made by Load was given one, so the empty attribute occurs once.
    EXPECT_EQ(text.count("creationDate=\"\""), 1);
    EXPECT_FALSE(text.contains(KsPasswordHash::DigestOf("p")));

    KsUserAccounts again(Name());
    ASSERT_TRUE(again.Load(false).IsEmpty());
    ASSERT_EQ(again.getAccounts().size(), 2);
    EXPECT_FALSE(again.CheckCredentials("n", KsPasswordHash::DigestOf("p")).HasError());
    // Snapshot gives account objects where getAccounts gives pointers. File order is kept, with
    // the administrator at 0 and the added account at 1.
    EXPECT_EQ(again.Snapshot()[1].getUserName(), QString("n"));
}

// The callers are the users whose connections the calling client holds. Adding and deleting
// accounts, editing another user's account and changing any account's role need one of them
// to be an administrator now; a refused change changes and saves nothing.
TEST_F(KsUserAccountsTest, OnlyAnAdministratorChangesAccountsButAUsersOwnNameAndAddress)
{
    KsUserAccounts accounts(Name());
    ASSERT_FALSE(accounts.Load(false).HasError()); // the administrator, root
    // Callers are passed as names and their roles are looked up in the store, so root can create
    // these two ordinary users.
    ASSERT_FALSE(
        accounts.AddUser({"root"}, "Ann", "ann", KsPasswordHash::DigestOf("a"), 2, "ann@x").HasError());
    ASSERT_FALSE(
        accounts.AddUser({"root"}, "Bob", "bob", KsPasswordHash::DigestOf("b"), 2, "bob@x").HasError());
    // A save would take the mark out.
    const QByteArray saved = ReadAll(Name()) + "<!-- as saved -->\n";
    // The added mark makes any rewrite visible, even one that would store the same accounts again.
    // The dump below sees only what is in memory.
    WriteAll(Name(), saved);
    // One line for each account with name, full name, role and address. Passwords and dates are
    // left out, so a change to those would not show here.
    const auto dump = [&accounts] {
        QStringList lines;
        for (const KsUserAccount& a : accounts.Snapshot())
            lines << QString("%1 %2 %3 %4")
                         .arg(a.getUserName(), a.getFullName())
                         .arg(a.getRole())
                         .arg(a.getEmailAddress());
        return lines;
    };
    const QStringList before = dump();

    enum class Op
    {
        Add,
        Edit,
        Delete
    };
    struct Case
    {
        const char* what;
        QStringList callers;
        Op op;
        QString user;
        qint32 role;
        quint32 code; // 0: done
        QString fullName = "X";
    };
    // The address is made from the name, with @x for an add and @y for an edit, so the final dump
    // shows which operation last wrote an account. Delete leaves the switch and reaches the return
    // at the end.
    const auto change = [&accounts](const Case& c) {
        switch (c.op) {
        case Op::Add:
            return accounts.AddUser(c.callers, c.fullName, c.user, KsPasswordHash::DigestOf("p"), c.role,
                                    c.user + "@x");
        case Op::Edit:
            return accounts.EditUser(c.callers, c.fullName, c.user, c.role, c.user + "@y");
        case Op::Delete:
            break;
        }
        return accounts.DeleteUser(c.callers, c.user);
    };
    constexpr quint32 kAdmin = KsErr::AcctAdministratorRequired;
    // Ann has role 2, so an edit of her own account that gives 1 or 3 is a role change and needs
    // an administrator, while one that repeats 2 does not. Permission is checked before existence:
    // editing "nobody" gives ann the administrator error, and only root learns that the account is
    // not there.
    const Case refused[] = {
        {"a user adds an account", {"ann"}, Op::Add, "eve", 2, kAdmin},
        {"a user adds an administrator", {"ann"}, Op::Add, "eve", 1, kAdmin},
        {"a user edits another's account", {"ann"}, Op::Edit, "bob", 2, kAdmin},
        {"a user edits an account that does not exist", {"ann"}, Op::Edit, "nobody", 2, kAdmin},
        {"a user makes itself an administrator", {"ann"}, Op::Edit, "ann", 1, kAdmin},
        {"a user gives itself another role", {"ann"}, Op::Edit, "ann", 3, kAdmin},
        {"a user deletes another's account", {"ann"}, Op::Delete, "bob", 2, kAdmin},
        {"a user deletes the administrator", {"ann"}, Op::Delete, "root", 2, kAdmin},
        {"a user deletes its own account", {"ann"}, Op::Delete, "ann", 2, kAdmin},
        {"a user whose account has gone", {"gone"}, Op::Add, "eve", 2, kAdmin},
        {"a client without a connection", {}, Op::Edit, "ann", 2, KsErr::AcctCallerNotConnected},
        {"the administrator edits an account that does not exist",
         {"root"},
         Op::Edit,
         "nobody",
         2,
         KsErr::AcctAccountNotFound},
    };
    // An empty caller list has a code of its own, apart from lacking the role. A caller whose
    // account is gone is treated like an ordinary user.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const VelRes res = change(c);
        ASSERT_EQ(res.Count(), 1);
        EXPECT_EQ(res.At(0)->getCode(), c.code);
        if (c.code == kAdmin) {
            EXPECT_TRUE(res.At(0)->getText().contains("needs a user connection with the administrator role"))
                << res.At(0)->getText().toStdString();
        }
        // A refusal has to leave the accounts in memory, the bytes of the file and the absence of
        // a backup as they were.
        EXPECT_EQ(dump(), before);
        EXPECT_EQ(ReadAll(Name()), saved);
        EXPECT_FALSE(QFile::exists(Name() + ".bak"));
    }

    // These cases run in order on one store and build on each other. The third gives ann role 1,
    // and that lets her delete bob in the fourth, which was refused before: roles are read at the
    // time of the change. In the second, root among the callers is enough although ann comes
    // first.
    const Case done[] = {
        {"a user edits its own name and address", {"ann"}, Op::Edit, "ann", 2, 0, "Ann B"},
        {"one of the callers an administrator", {"ann", "root"}, Op::Add, "eve", 2, 0, "Eve"},
        {"the administrator makes a user an administrator", {"root"}, Op::Edit, "ann", 1, 0, "Ann B"},
        {"a user that is an administrator now", {"ann"}, Op::Delete, "bob", 2, 0},
    };
    for (const Case& c : done) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(change(c).IsEmpty());
    }
    // The administrator has no address, so its line ends in a space. Ann went from role 2 to 1 and
    // kept the name from her own edit, bob is gone, and eve stands last as the latest added.
    EXPECT_EQ(dump(), QStringList({"root Administrator 1 ", "ann Ann B 1 ann@y", "eve Eve 2 eve@x"}));
    EXPECT_FALSE(ReadAll(Name()).contains("as saved"));
    EXPECT_TRUE(ReadAll(Name()).contains("Ann B"));
}

} // namespace
