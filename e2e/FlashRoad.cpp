#include "e2e/FlashRoad.h"

#include "common/KsErrorCodes.h"
#include "platform/usbplug/SimUsbPlug.h"
#include "testsupport/GrpcCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace e2e {

namespace {

constexpr uint32_t kTarget = 0;
constexpr int kChunk = 16 * 1024;
// Two full chunks and a third that ends in a part of a 256-byte page.
constexpr int kImageSize = 2 * kChunk + 8 * 256 + 100;
constexpr int kStreamSeconds = 60;

// Bytes of every value but 0xFF, so that a byte left erased shows.
QByteArray MakeImage()
{
    QByteArray bytes(kImageSize, '\0');
    uint32_t x = 0x2545F491u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(uint8_t(x) == 0xFF ? 0x7E : uint8_t(x));
    }
    return bytes;
}

struct Chunk
{
    uint32_t address;
    QByteArray data;
    bool start;
    bool last;
};

// The stream of chunks; true when every chunk was answered with success. replies counts them.
bool Stream(Stub& management, const std::vector<Chunk>& chunks, int& replies)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kStreamSeconds));
    auto stream = management.ProgramFlash(&context);
    replies = 0;
    bool allAnswered = true;
    for (const Chunk& c : chunks) {
        zelGrpc::ProgramFlashRequest request;
        request.set_target(kTarget);
        request.set_start(c.start);
        request.set_last(c.last);
        request.set_address(c.address);
        request.set_data(c.data.toStdString());
        zelGrpc::ProgramFlashReply reply;
        // One reply per chunk: waiting for it keeps the image in order, as an update tool does.
        if (!stream->Write(request) || !stream->Read(&reply) || !reply.success()) {
            allAnswered = false;
            break;
        }
        ++replies;
    }
    stream->WritesDone();
    zelGrpc::ProgramFlashReply extra;
    EXPECT_FALSE(stream->Read(&extra)) << "a reply beyond the chunks";
    const grpc::Status status = stream->Finish();
    EXPECT_TRUE(status.ok()) << status.error_message();
    return allAnswered;
}

} // namespace

FlashRoad::FlashRoad(RoadClient& roadClient, SimBus simBus)
    : client(roadClient), bus(std::move(simBus)), image(MakeImage())
{
}

std::vector<uint8_t> FlashRoad::Flash(uint32_t address, std::size_t count) const
{
    return SimUsbPlug::FlashBytes(bus.folder, bus.probe, address, count);
}

void FlashRoad::ProgramImage()
{
    std::vector<Chunk> chunks;
    for (int at = 0; at < image.size(); at += kChunk)
        chunks.push_back({uint32_t(at), image.mid(at, kChunk), at == 0, at + kChunk >= image.size()});
    int replies = 0;
    ASSERT_TRUE(Stream(client.Management(), chunks, replies))
        << "chunk " << replies << " of " << chunks.size() << " failed: " << client.LastError();
    EXPECT_EQ(replies, int(chunks.size()));

    // The probe answers a chunk once its last page is programmed: its flash file is written by
    // then.
    const std::vector<uint8_t> flash = Flash(0, std::size_t(image.size()) + 256);
    ASSERT_EQ(flash.size(), std::size_t(image.size()) + 256) << "no flash file for " << bus.probe;
    const auto differs = std::mismatch(flash.begin(), flash.begin() + image.size(),
                                       reinterpret_cast<const uint8_t*>(image.data()));
    EXPECT_EQ(differs.first, flash.begin() + image.size())
        << "the flash differs from the image at byte " << (differs.first - flash.begin());
    EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(), [](uint8_t b) { return b == 0xFF; }))
        << "the part page's rest and the page after it are erased";
}

void FlashRoad::RefusedChunk()
{
    const std::vector<uint8_t> before = Flash(0, std::size_t(image.size()));
    int replies = 0;
    EXPECT_FALSE(Stream(client.Management(), {{0x10, QByteArray(64, '\0'), true, true}}, replies));
    EXPECT_EQ(replies, 0);
    const auto last = grpccalls::Call(client.Management(), &Stub::LastError, zelGrpc::LastErrorRequest());
    ASSERT_EQ(last.error_size(), 1) << client.LastError();
    EXPECT_EQ(last.error(0).error(), int32_t(KsErr::ProbeFwPageWriteFailed));
    EXPECT_EQ(last.error(0).errormessage(),
              "Failed to write firmware page on taget 0 at address 0x00000010.");
    EXPECT_EQ(Flash(0, std::size_t(image.size())), before);
}

} // namespace e2e
