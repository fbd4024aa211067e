// The box's accounts as its users meet them: the administrator adds a user, who, connected from
// a host of its own, may change the full name and e-mail address of its own account, but may
// neither add nor delete an account, edit another's, nor give itself another role; the
// administrator then does each of these.

#include "app/tests/LoopbackProxy.h"
#include "testsupport/BoxProcessFixture.h"
#include "testsupport/GrpcCalls.h"

#include <functional>

namespace {

using namespace grpccalls;

zelGrpc::UserInfo Info(const char* user, const char* fullName, int role, const char* email)
{
    zelGrpc::UserInfo info;
    info.set_username(user);
    info.set_fullname(fullName);
    info.set_role(role);
    info.set_emailaddress(email);
    return info;
}

class BoxAccountsProcessTest : public BoxProcessFixture
{
protected:
    void SetUp() override
    {
        BoxProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        MakeBox({{0, "01:00.0", ""}});
    }

    // ConnectUser through the stub, by a client that reached the box at its address on lo.
    bool Connect(Stub& stub, const char* user, const char* password) const
    {
        return Call(stub, &Stub::ConnectUser, ConnectRequest(user, password, ports.management)).success();
    }

    static bool Add(Stub& stub, const zelGrpc::UserInfo& info, const char* password)
    {
        zelGrpc::AddUserRequest req;
        *req.mutable_userinfo() = info;
        req.set_password(PasswordDigest(password));
        return Call(stub, &Stub::AddUser, req).success();
    }

    static bool Edit(Stub& stub, const zelGrpc::UserInfo& info)
    {
        zelGrpc::EditUserRequest req;
        *req.mutable_userinfo() = info;
        return Call(stub, &Stub::EditUser, req).success();
    }

    static bool Delete(Stub& stub, const char* user)
    {
        zelGrpc::DeleteUserRequest req;
        req.mutable_userinfo()->set_username(user);
        return Call(stub, &Stub::DeleteUser, req).success();
    }

    // User name, full name, role and e-mail address of each account, in the box's order.
    static std::vector<std::string> Accounts(Stub& stub)
    {
        const auto reply = Call(stub, &Stub::GetUsersInfo, zelGrpc::GetUsersInfoRequest());
        std::vector<std::string> accounts;
        for (const zelGrpc::UserInfo& a : reply.userinfolist())
            accounts.push_back(a.username() + " " + a.fullname() + " " + std::to_string(a.role()) + " " +
                               a.emailaddress());
        return accounts;
    }
};

TEST_F(BoxAccountsProcessTest, AUserChangesOnlyItsOwnNameAndAddressAndTheAdministratorAnyAccount)
{
    Start();
    std::unique_ptr<Stub> admin = StubOn(ports.management);
    ASSERT_TRUE(Connect(*admin, "admin", "admin")) << LastError(*admin);
    ASSERT_TRUE(Add(*admin, Info("ann", "Ann", 2, "ann@box"), "ann-pw")) << LastError(*admin);
    ASSERT_TRUE(Add(*admin, Info("bob", "Bob", 2, "bob@box"), "bob-pw")) << LastError(*admin);

    // Ann works on a host of her own, while the administrator stays connected from his.
    LoopbackProxy annsHost(ports.management, INADDR_LOOPBACK + 1);
    ASSERT_NE(annsHost.Port(), 0);
    std::unique_ptr<Stub> ann = StubOn(annsHost.Port());
    ASSERT_TRUE(Connect(*ann, "ann", "ann-pw")) << LastError(*ann);

    // The accounts file as the box saved it, with a mark that only a save takes out.
    const QString accountsFile = cfg + "/ServerAccounts.bin";
    const QByteArray saved = Read("ServerAccounts.bin") + "<!-- as saved -->\n";
    Write(accountsFile, saved);
    const std::vector<std::string> before = Accounts(*admin);
    ASSERT_EQ(before.size(), 3u);

    const std::pair<const char*, std::function<bool()>> refused[] = {
        {"AddUser", [&] { return Add(*ann, Info("eve", "Eve", 2, "eve@box"), "eve-pw"); }},
        {"AddUser of an administrator",
         [&] { return Add(*ann, Info("eve", "Eve", 1, "eve@box"), "eve-pw"); }},
        {"EditUser of another account", [&] { return Edit(*ann, Info("bob", "Bobby", 2, "bob@elsewhere")); }},
        {"EditUser of its own role", [&] { return Edit(*ann, Info("ann", "Ann", 1, "ann@box")); }},
        {"DeleteUser of another account", [&] { return Delete(*ann, "bob"); }},
        {"DeleteUser of the administrator", [&] { return Delete(*ann, "admin"); }},
    };
    for (const auto& [what, attempt] : refused) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(attempt());
        const std::string error = LastError(*ann);
        EXPECT_NE(error.find("0x80020014 Refused: "), std::string::npos) << error;
        EXPECT_NE(error.find("needs a user connection with the administrator role."), std::string::npos)
            << error;
        EXPECT_EQ(Accounts(*admin), before);
        EXPECT_EQ(Read("ServerAccounts.bin"), saved);
        EXPECT_FALSE(QFile::exists(accountsFile + ".bak"));
    }

    EXPECT_TRUE(Edit(*ann, Info("ann", "Ann Example", 2, "ann@example.org"))) << LastError(*ann);

    EXPECT_TRUE(Add(*admin, Info("eve", "Eve", 2, "eve@box"), "eve-pw")) << LastError(*admin);
    EXPECT_TRUE(Edit(*admin, Info("bob", "Bobby", 2, "bob@elsewhere"))) << LastError(*admin);
    EXPECT_TRUE(Edit(*admin, Info("ann", "Ann Example", 1, "ann@example.org"))) << LastError(*admin);
    EXPECT_TRUE(Delete(*admin, "bob")) << LastError(*admin);
    EXPECT_EQ(Accounts(*admin),
              (std::vector<std::string>{"admin Administrator 1 ", "ann Ann Example 1 ann@example.org",
                                        "eve Eve 2 eve@box"}));
    EXPECT_FALSE(Read("ServerAccounts.bin").contains("as saved"));
    Stop();
}

} // namespace
