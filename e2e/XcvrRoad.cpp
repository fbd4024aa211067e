/*
 * Drives the transceiver tests on a session that is already taken up: the capture project is
 * replaced by one in IBERT mode, then bit error counting and an eye scan run on its link. The
 * project has to be sent first, as the other two work on the channels it brings up. All calls here
 * go to the session's capture port, and the checks are gtest assertions.
 */
#include "e2e/XcvrRoad.h"

#include "testsupport/GrpcCalls.h"
#include "testsupport/NetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <utility>

namespace e2e {

using grpccalls::Call;

namespace {

constexpr int kScanSeconds = 60;
constexpr int kLinkMs = 20000;

// Keyed by channel index, so the checks do not depend on the order in which the server lists the
// channels.
std::map<uint32_t, zelGrpc::IbertState> ByChannel(const zelGrpc::IbertStateReply& reply)
{
    std::map<uint32_t, zelGrpc::IbertState> states;
    for (const zelGrpc::IbertState& s : reply.ibertstate())
        states[s.channelindex()] = s;
    return states;
}

// Takes the settings by value, so the caller's own copy keeps its mode.
CaptureRoadSettings IbertProject(CaptureRoadSettings settings)
{
    settings.ibertMode = true;
    return settings;
}

} // namespace

XcvrRoad::XcvrRoad(RoadClient& roadClient, CaptureRoadSettings settings, uint32_t linkChannels)
    : client(roadClient), project(roadClient, IbertProject(std::move(settings))), channels(linkChannels)
{
}

void XcvrRoad::SendIbertProject()
{
    // A link takes its mode when it is created: the capture project's link goes first.
    zelGrpc::CloseProjectFileRequest close;
    close.set_logicalunituuid(client.LogicalUnit());
    ASSERT_TRUE(Call(Unit(), &Stub::CloseProjectFile, close).success()) << client.UnitLastError();
    // A fatal failure inside SendProjectFile returns only from that function; the wrapper makes
    // this one stop as well.
    ASSERT_NO_FATAL_FAILURE(project.SendProjectFile());
    // The test link never comes up for captures; it is there once it reports its channels.
    zelGrpc::IbertStateRequest request;
    request.set_logicalunituuid(client.LogicalUnit());
    int reported = 0;
    // The wait's own result is not used: the assertion below compares the last count seen, which
    // also puts the number in the failure message.
    nettest::WaitUntil(
        [&] {
            reported = Call(Unit(), &Stub::IbertState, request).ibertstate_size();
            return reported == int(channels);
        },
        kLinkMs);
    ASSERT_EQ(reported, int(channels)) << client.UnitLastError();
}

// Throws rather than asserts, because gtest's fatal assertions need a function returning void and
// this one must return a reference.
Stub& XcvrRoad::Unit()
{
    Stub* unit = client.Unit();
    if (!unit)
        throw std::logic_error("the transceiver road runs on a taken-up session");
    return *unit;
}

void XcvrRoad::IbertRun()
{
    // One request covers every channel. With false it resets the statistics and injects nothing;
    // with true it keeps the counts and injects an error on channel 1 only, so that the new error
    // adds to the running count.
    const auto configure = [&](bool injectOnOne) {
        zelGrpc::IbertConfigRequest config;
        config.set_logicalunituuid(client.LogicalUnit());
        for (uint32_t ch = 0; ch < channels; ++ch) {
            zelGrpc::IbertConfig* c = config.add_ibertconfig();
            c->set_channelindex(ch);
            c->set_prbstype(zelGrpc::IbertConfig::Prbs31);
            c->set_dfeenable(true);
            c->set_resetstats(!injectOnOne);
            c->set_txinjecterror(injectOnOne && ch == 1);
        }
        return Call(Unit(), &Stub::IbertConfig, config).success();
    };
    const auto state = [&] {
        zelGrpc::IbertStateRequest request;
        request.set_logicalunituuid(client.LogicalUnit());
        const auto reply = Call(Unit(), &Stub::IbertState, request);
        EXPECT_TRUE(reply.success()) << client.UnitLastError();
        return ByChannel(reply);
    };

    // Started on every channel at the defaults, then set to PRBS31 from a clean count.
    zelGrpc::IbertControlRequest start;
    start.set_logicalunituuid(client.LogicalUnit());
    for (uint32_t ch = 0; ch < channels; ++ch)
        start.add_channelindex(ch);
    start.set_start(true);
    ASSERT_TRUE(Call(Unit(), &Stub::IbertControl, start).success()) << client.UnitLastError();
    ASSERT_TRUE(configure(false)) << client.UnitLastError();

    const auto first = state();
    ASSERT_EQ(first.size(), channels);
    // A second reading, to be compared with the first: a counter that stands still would fail the
    // check on bits.
    const auto second = state();
    ASSERT_EQ(second.size(), channels);
    for (const auto& [ch, s] : second) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_TRUE(s.locked());
        EXPECT_GT(s.bits(), first.at(ch).bits()) << "the bit count goes on";
        EXPECT_EQ(s.errors(), 0.0);
        // The expected rate is (errors + 1) / (bits + 1), which is never zero and needs no special
        // case for zero bits. With no errors and 999 bits it is 1 / 1000 = 0.001.
        EXPECT_DOUBLE_EQ(s.biterrorrate(), 1.0 / (s.bits() + 1));
    }

    // One error word on channel 1's transmitter: counted by its checker only.
    ASSERT_TRUE(configure(true)) << client.UnitLastError();
    const auto injected = state();
    ASSERT_EQ(injected.size(), channels);
    for (const auto& [ch, s] : injected) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_TRUE(s.locked());
        if (ch == 1)
            EXPECT_GT(s.errors(), 0.0);
        else
            EXPECT_EQ(s.errors(), 0.0);
        // The same formula with the errors counted: 1 error in 999 bits gives 2 / 1000 = 0.002.
        EXPECT_DOUBLE_EQ(s.biterrorrate(), (s.errors() + 1) / (s.bits() + 1));
    }

    // Copied from the start request to keep its channel list; both flags must then be changed, as
    // start is still set in the copy.
    zelGrpc::IbertControlRequest stop = start;
    stop.set_start(false);
    stop.set_stop(true);
    ASSERT_TRUE(Call(Unit(), &Stub::IbertControl, stop).success()) << client.UnitLastError();
    for (const auto& [ch, s] : state()) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_FALSE(s.locked());
        EXPECT_EQ(s.bits(), 0.0);
        EXPECT_EQ(s.errors(), 0.0);
    }
}

void XcvrRoad::EyeScan()
{
    constexpr uint32_t kChannel = 0;
    grpc::ClientContext context;
    // The deadline covers the whole stream, from opening it to the last value, so a scan that
    // stalls ends the reads instead of hanging the test.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kScanSeconds));
    zelGrpc::EyeScanValueRequest request;
    request.set_logicalunituuid(client.LogicalUnit());
    request.set_channelindex(kChannel);
    auto reader = Unit().EyeScanValue(&context, request);
    zelGrpc::EyeScanValueReply reply;
    // The stream is opened, and its first reply awaited, before the scan is started, so that the
    // reader is in place when the first values come.
    ASSERT_TRUE(reader->Read(&reply)) << client.UnitLastError();
    ASSERT_TRUE(reply.started());

    zelGrpc::EyeScanControlRequest control;
    control.set_logicalunituuid(client.LogicalUnit());
    zelGrpc::EyeScanControlRequest::Config* config = control.add_config();
    config->set_chid(kChannel);
    config->set_scantype(zelGrpc::Fast);
    control.set_start(true);
    const auto started = Call(Unit(), &Stub::EyeScanControl, control);
    ASSERT_TRUE(started.success()) << client.UnitLastError();
    ASSERT_EQ(started.config_size(), 1);
    EXPECT_EQ(started.config(0).chid(), kChannel);
    const uint32_t xSteps = started.config(0).xsteps();
    const uint32_t ySteps = started.config(0).ysteps();
    // Only the product is fixed, 9 * 31 = 279 positions; the checks below use the step counts that
    // the server reported.
    EXPECT_EQ(xSteps * ySteps, 9u * 31u) << xSteps << " x " << ySteps;

    std::map<std::pair<uint32_t, uint32_t>, double> eye;
    bool done = false;
    // done is tested first, so the loop does not read past the final reply; the extra read below
    // then shows that the stream ends there.
    while (!done && reader->Read(&reply)) {
        for (const auto& v : reply.value()) {
            EXPECT_EQ(v.chid(), kChannel);
            EXPECT_LT(v.xpos(), xSteps);
            EXPECT_LT(v.ypos(), ySteps);
            EXPECT_GE(v.value(), 0.0);
            EXPECT_LE(v.value(), 1.0);
            // emplace refuses a position that is already present, which reveals a value sent
            // twice. With the range checks above, the full size asserted below means that each
            // position came exactly once.
            EXPECT_TRUE(eye.emplace(std::make_pair(v.xpos(), v.ypos()), v.value()).second)
                << "position " << v.xpos() << "," << v.ypos() << " twice";
        }
        done = reply.done();
    }
    ASSERT_TRUE(done) << "the stream ended before the scan: " << client.UnitLastError();
    EXPECT_FALSE(reader->Read(&reply)) << "nothing after done";
    EXPECT_TRUE(reader->Finish().ok());
    ASSERT_EQ(eye.size(), std::size_t(xSteps) * ySteps);
    // The middle index of each axis: 9 steps give (9 - 1) / 2 = 4, and 31 give 15. The edges are
    // then columns 0 and 8 on the middle row.
    const uint32_t cx = (xSteps - 1) / 2;
    const uint32_t cy = (ySteps - 1) / 2;
    EXPECT_EQ(eye.at({cx, cy}), 0.0) << "the eye's centre";
    EXPECT_GT(eye.at({0, cy}), 0.0) << "its left edge";
    EXPECT_GT(eye.at({xSteps - 1, cy}), 0.0) << "its right edge";

    zelGrpc::EyeScanControlRequest stop = control;
    stop.set_start(false);
    stop.set_stop(true);
    EXPECT_TRUE(Call(Unit(), &Stub::EyeScanControl, stop).success()) << client.UnitLastError();
}

} // namespace e2e
