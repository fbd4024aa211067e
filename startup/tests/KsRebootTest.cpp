#include "StartupTestSupport.h"

#include "common/KsErrorCodes.h"
#include "platform/director/DirectorStandIn.h"
#include "startup/KsReboot.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using Reply = DirectorStandIn::Reply;

class KsRebootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(director.Start());
        settings.directorEndpoint = QString::fromStdString(director.Endpoint());
        // Short enough for the case that never finishes, yet long enough for the scripted replies
        // of the others.
        settings.directorRestartTimeoutMs = 1500;
    }

    VelRes RunReboot()
    {
        KsReboot reboot(settings, &log);
        return reboot.Run();
    }

    void Script(const std::vector<Reply>& replies, grpc::StatusCode status = grpc::StatusCode::OK,
                bool neverFinish = false)
    {
        DirectorStandIn::RestartScript script;
        script.replies = replies;
        script.status = status;
        script.neverFinish = neverFinish;
        director.SetRestartScript(script);
    }

    DirectorStandIn director;
    KsBoxSettings settings;
    LogRecorder log;
};

// The log gets six lines: the announcement, then one for each of the five replies. Types 0 and 1
// become Info and Warning; 6 and -1 lie on either side of the known range and must keep their
// text.
TEST_F(KsRebootTest, ARebootIsPingedRequestedAndItsRepliesLoggedInOrder)
{
    Script({{"Stopping services", 0, false, false, 0},
            {"Services slow to stop", 1, false, false, 10},
            {"Odd line", 6, false, false, 0},
            {"Negative line", -1, false, false, 0},
            {"Reboot programmed", 0, true, true, 0}});
    const VelRes res = RunReboot();
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    ASSERT_EQ(log.lines.size(), 6) << log.Joined().toStdString();
    EXPECT_EQ(log.lines[0].first, "Programming a system reboot in 3 seconds.");
    EXPECT_EQ(log.lines[1], qMakePair(QString("Stopping services"), VelLog::Info));
    EXPECT_EQ(log.lines[2], qMakePair(QString("Services slow to stop"), VelLog::Warning));
    // A type the log does not know is an error line that names it.
    EXPECT_EQ(log.lines[3],
              qMakePair(QString("Odd line (unknown message type 6 from the director)"), VelLog::Error));
    EXPECT_EQ(log.lines[4],
              qMakePair(QString("Negative line (unknown message type -1 from the director)"), VelLog::Error));
    EXPECT_EQ(log.lines[5], qMakePair(QString("Reboot programmed"), VelLog::Info));

    // Read before the second run below, so exactly one request is expected.
    const auto requests = director.RestartRequests();
    ASSERT_EQ(requests.size(), 1u);
    const kdGrpc::RestartRequest& request = requests[0];
    EXPECT_TRUE(request.reboot());
    EXPECT_EQ(request.delay(), 3);
    EXPECT_TRUE(request.force());
    EXPECT_FALSE(request.stopserversw());
    EXPECT_FALSE(request.restartserversw());
    EXPECT_FALSE(request.shutdown());
    EXPECT_FALSE(request.requireslogin());
    EXPECT_FALSE(request.has_login());

    // Every ping of every run carries the same id.
    RunReboot();
    const auto ids = director.PingIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]);
}

// Covers both ways a ping fails. With a wrong id the director is reached and records the ping, but
// its answer is not accepted; once stopped, it gives no answer at all.
TEST_F(KsRebootTest, NoDirectorOrAWrongPongFailsThePingAndSendsNoRestart)
{
    director.SetPingMode(DirectorStandIn::PingMode::WrongId);
    VelRes res = RunReboot();
    ASSERT_EQ(res.Count(), 1) << Dump(res);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::CommPingFailed);
    EXPECT_EQ(director.PingIds().size(), 1u);
    EXPECT_TRUE(director.RestartRequests().empty());

    director.Stop();
    log.lines.clear();
    QElapsedTimer clock;
    clock.start();
    const VelRes none = RunReboot();
    // An absent director does not fail the run at once: the ping is given about a second, and the
    // bounds leave slack around that.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 2500);
    ASSERT_EQ(none.Count(), 1) << Dump(none);
    EXPECT_EQ(none.At(0)->getCode(), KsErr::CommPingFailed);
    // The result holds only the ping's entry; the closing line about the reboot goes to the log
    // alone.
    EXPECT_EQ(log.Texts(), (QStringList{"Programming a system reboot in 3 seconds.",
                                        "Failed to ping the Karvo. (ERROR : 0x90010004)",
                                        "Failed to program a system reboot in 3 seconds."}));
    EXPECT_EQ(log.lines[1].second, VelLog::CriticalError);
    EXPECT_EQ(log.lines[2].second, VelLog::CriticalError);
}

// Three conditions must hold together: a reply that is done, success in it, and an OK status at
// the end of the stream. Rows break them in turn, so a done and successful reply followed by
// UNAVAILABLE still fails.
TEST_F(KsRebootTest, OnlyAStreamThatEndsOkWithADoneSuccessfulReplyProgramsTheReboot)
{
    const struct
    {
        const char* name;
        std::vector<Reply> replies;
        grpc::StatusCode status;
        bool neverFinish;
        bool ok;
    } cases[] = {
        {"done and success", {{"ok", 0, true, true, 0}}, grpc::StatusCode::OK, false, true},
        {"done without success", {{"refused", 2, true, false, 0}}, grpc::StatusCode::OK, false, false},
        {"never done", {{"working", 0, false, false, 0}}, grpc::StatusCode::OK, false, false},
        {"no reply", {}, grpc::StatusCode::OK, false, false},
        {"failed status", {{"ok", 0, true, true, 0}}, grpc::StatusCode::UNAVAILABLE, false, false},
        {"never finishing", {{"working", 0, false, false, 0}}, grpc::StatusCode::OK, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.replies, c.status, c.neverFinish);
        QElapsedTimer clock;
        clock.start();
        const VelRes res = RunReboot();
        EXPECT_LT(clock.elapsed(), 5000);
        if (c.ok) {
            EXPECT_TRUE(res.IsEmpty()) << Dump(res);
            continue;
        }
        ASSERT_EQ(res.Count(), 1) << Dump(res);
        EXPECT_EQ(res.At(0)->getCode(), KsErr::CommRebootFailed);
        if (c.neverFinish) {
            // The limit is 1500 ms, less some slack for the timer. Status 4 is gRPC's
            // DEADLINE_EXCEEDED, so the run was ended by its deadline and not by the director.
            EXPECT_GE(clock.elapsed(), 1400);
            EXPECT_TRUE(res.At(0)->getText().contains("status 4")) << res.At(0)->getText().toStdString();
        }
    }
}

TEST_F(KsRebootTest, ADirectorEndpointOffTheLoopbackIsRefusedBeforeAnyCall)
{
    // Only a numeric IPv4 loopback address with a port passes. The name localhost and the IPv6
    // loopback are refused even though they normally lead to the same machine, and ports 0 and
    // 70000 are out of range.
    for (const char* endpoint : {"10.0.0.1:4999", "localhost:4999", "127.0.0.1", "127.0.0.1:0",
                                 "127.0.0.1:70000", "[::1]:4999", ""}) {
        SCOPED_TRACE(endpoint);
        settings.directorEndpoint = endpoint;
        const VelRes res = RunReboot();
        ASSERT_EQ(res.Count(), 1) << Dump(res);
        EXPECT_EQ(res.At(0)->getCode(), KsErr::StartupDirectorChannelCreateFailed);
    }
    EXPECT_TRUE(director.PingIds().empty());
}

} // namespace
