// Exact bytes of messages on the wire. Clients in other languages are
// checked against the same byte strings, so any drift here breaks them.

#include "proto/KdGrpc.pb.h"
#include "proto/ZelGrpc.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using google::protobuf::Message;

// Spaced lower-case pairs match the form of the golden table, so a failed comparison prints
// readable bytes: 0x12 0x04 gives "12 04".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: with a signed char the byte 0xff would be -1, and c >> 4 would
    // index before the start of digits.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// Reverse of Hex, but with free spacing: blanks go before the digits are paired, so "08 fd" and
// "08fd" give the same two bytes. A pair such as "zz" makes std::stoi throw.
std::string Bytes(const std::string& hex)
{
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    // Testing i + 1 against the size also holds for an empty string, where size() - 1 would wrap
    // round to a huge number.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// Keeps the 32 bits and reads them as two's complement: 0x80000001 becomes -2147483647.
int32_t AsSigned(uint32_t code)
{
    return static_cast<int32_t>(code);
}

// A row holds a function that builds its message, not the message itself: a unique_ptr could not
// be copied out of the table's initializer list.
struct Golden
{
    const char* what;
    std::function<std::unique_ptr<Message>()> build;
    const char* hex;
};

// The caller has to name T, since it cannot be deduced from a lambda. fill is captured by value
// because the returned function runs after this call has ended.
template <typename T> std::function<std::unique_ptr<Message>()> Make(std::function<void(T&)> fill)
{
    return [fill] {
        auto m = std::make_unique<T>();
        fill(*m);
        return std::unique_ptr<Message>(std::move(m));
    };
}

// To read a row, split each tag byte into field number * 8 + wire type: 0x12 is 2 * 8 + 2, field 2
// with a length in front.
const std::vector<Golden>& GoldenMessages()
{
    static const std::vector<Golden> table = {
        {"ErrorReply of a coded Error entry with the dialog flag", Make<zelGrpc::ErrorReply>([](auto& m) {
             // This field is zigzag-coded: -2147483647 maps to 2 * 2147483647 - 1 = 0xfffffffd,
             // which takes the five bytes fd ff ff ff 0f. As a plain int32 it would take ten.
             m.set_error(AsSigned(0x80000001u));
             m.set_errormessage("abc");
             m.set_severity(zelGrpc::Error);
             m.set_showdialog(true);
         }),
         "08 fd ff ff ff 0f 12 03 61 62 63 18 04 20 01"},
        {"LastErrorReply holding one all-default entry",
         Make<zelGrpc::LastErrorReply>([](auto& m) { m.add_error(); }), "0a 00"},
        {"ConnectUserReply of a connection with id 5", Make<zelGrpc::ConnectUserReply>([](auto& m) {
             m.set_success(true);
             m.set_uuid(5);
         }),
         "08 01 10 05"},
        {"ConnectUserReply of a failed login", Make<zelGrpc::ConnectUserReply>([](auto&) {}), ""},
        {"SetNicAddressReply failing with 0x80000009",
         Make<zelGrpc::SetNicAddressReply>([](auto& m) { m.set_errorcode(AsSigned(0x80000009u)); }),
         "10 89 80 80 80 f8 ff ff ff ff 01"},
        {"HwUnitMsgRequest of type ERROR with a probe status code",
         Make<zelGrpc::HwUnitMsgRequest>([](auto& m) {
             m.set_type(3);
             // An unsigned code with its top bit set stays at five bytes, while the signed one in
             // the row above is sign-extended to 64 bits and takes ten.
             m.set_errcode(0xF0160001u);
             m.set_message("abc");
         }),
         "08 03 10 81 80 d8 80 0f 1a 03 61 62 63"},
        {"IpLinkStateRequest of logical unit 12 coming up", Make<zelGrpc::IpLinkStateRequest>([](auto& m) {
             m.set_logicalunituuid(12);
             // True is written as 10 01. The next row leaves the flag false and the field is
             // absent, so a receiver has to read absence as going down.
             m.set_linkup(true);
         }),
         "08 0c 10 01"},
        {"IpLinkStateRequest of logical unit 12 going down",
         Make<zelGrpc::IpLinkStateRequest>([](auto& m) { m.set_logicalunituuid(12); }), "08 0c"},
        {"packed repeated field 2 holding 1, 2 and 300", Make<zelGrpc::MmrAccesProbeReply>([](auto& m) {
             // One tag and the byte count 4 cover all three numbers. 300 is 2 * 128 + 44, hence ac
             // (44 + 128) and then 02.
             m.add_data(1);
             m.add_data(2);
             m.add_data(300);
         }),
         "12 04 01 02 ac 02"},
        {"packed connector id of slot 3, connector 2",
         Make<zelGrpc::SessionInfo_LogicalUnit>([](auto& m) { m.add_connectorid(3 * 65536 + 2); }),
         "3a 03 82 80 0c"},
        {"repeated strings one record per element", Make<zelGrpc::SessionInfo_Users>([](auto& m) {
             // Strings cannot be packed, so tag 12 comes again for the second element.
             m.add_allowedusers("a");
             m.add_allowedusers("b");
         }),
         "12 01 61 12 01 62"},
        {"PingRequest with ping id 0", Make<zelGrpc::PingRequest>([](auto&) {}), ""},
        {"PingReply with the largest pong id",
         Make<zelGrpc::PingReply>([](auto& m) { m.set_pongid(4294967295u); }), "08 ff ff ff ff 0f"},
        {"GetUsbProbeStateReply with no probe attached", Make<zelGrpc::GetUsbProbeStateReply>([](auto&) {}),
         ""},
        {"GetUsbProbeStateReply with the probe attached", Make<zelGrpc::GetUsbProbeStateReply>([](auto& m) {
             m.set_connected(true);
             m.set_name("Probe v2.0");
             m.set_vendorid(0x0403);
             m.set_productid(0x601E);
         }),
         "08 01 1a 0a 50 72 6f 62 65 20 76 32 2e 30 20 83 08 28 9e c0 01"},
        {"negative int32 as a ten-byte varint",
         Make<zelGrpc::ShutDownRequest>([](auto& m) { m.set_delay(-1); }),
         "08 ff ff ff ff ff ff ff ff ff 01"},
        {"double as eight bytes little-endian", Make<zelGrpc::IbertState>([](auto& m) { m.set_bits(1e9); }),
         "19 00 00 00 00 65 cd cd 41"},
        {"SendProjectFileRequest writes ecoId (13) after ibertMode (10)",
         Make<zelGrpc::SendProjectFileRequest>([](auto& m) {
             m.set_ipuuid("a");
             // Set before ibertMode here, yet written after it: the order on the wire follows the
             // field numbers, not the setter calls.
             m.set_ecoid(5);
             m.set_ibertmode(true);
         }),
         "4a 01 61 50 01 68 05"},
        {"director RestartRequest asking for a reboot in 3 s", Make<kdGrpc::RestartRequest>([](auto& m) {
             m.set_reboot(true);
             m.set_delay(3);
             m.set_force(true);
         }),
         "18 01 20 03 28 01"},
        {"director RestartRequest writes shutdown (8) after login (7)",
         Make<kdGrpc::RestartRequest>([](auto& m) {
             m.set_shutdown(true);
             // Touching the submessage is enough to mark it present, so it goes out as 3a 00 with
             // length zero.
             m.mutable_login();
         }),
         "3a 00 40 01"},
    };
    return table;
}

// Each row is checked in both directions. Differing bytes are reported and the loop goes on, but
// bytes that do not parse end the test.
TEST(WireFormat, MessagesSerializeToTheirGoldenBytesAndParseBack)
{
    for (const Golden& g : GoldenMessages()) {
        SCOPED_TRACE(g.what);
        std::unique_ptr<Message> built = g.build();
        EXPECT_EQ(Hex(built->SerializeAsString()), Hex(Bytes(g.hex)));

        // New() gives an empty message of the concrete type, which the loop knows only as Message.
        std::unique_ptr<Message> parsed(built->New());
        ASSERT_TRUE(parsed->ParseFromString(Bytes(g.hex)));
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*built, *parsed));
    }
}

// Tag 10 is field 2 as a single varint, tag 12 the same field packed. A peer may send either, so a
// message that is parsed and written again can change its bytes.
TEST(WireFormat, ParserAcceptsRepeatedNumbersUnpackedAndWritesThemPacked)
{
    zelGrpc::MmrAccesProbeReply m;
    ASSERT_TRUE(m.ParseFromString(Bytes("10 01 10 02 10 ac 02")));
    ASSERT_EQ(m.data_size(), 3);
    EXPECT_EQ(m.data(2), 300u);
    EXPECT_EQ(Hex(m.SerializeAsString()), "12 04 01 02 ac 02");
}

TEST(WireFormat, UnknownFieldsSurviveAndFollowTheKnownOnes)
{
    // Field 9 (unknown to ErrorReply) arrives before field 1.
    zelGrpc::ErrorReply m;
    ASSERT_TRUE(m.ParseFromString(Bytes("48 07 08 02")));
    // Zigzag again: the 2 on the wire decodes to 1.
    EXPECT_EQ(m.error(), 1);
    EXPECT_EQ(Hex(m.SerializeAsString()), "08 02 48 07");
    m.Clear();
    EXPECT_EQ(m.SerializeAsString(), "");

    kdGrpc::PingRequest director;
    ASSERT_TRUE(director.ParseFromString(Bytes("08 01 78 05")));
    EXPECT_EQ(Hex(director.SerializeAsString()), "08 01 78 05");
}

// The number 9 is stored as it came, so code that switches on the severity must expect values
// without a name.
TEST(WireFormat, EnumFieldKeepsANumberOutsideTheEnum)
{
    zelGrpc::ErrorReply m;
    ASSERT_TRUE(m.ParseFromString(Bytes("18 09")));
    EXPECT_EQ(static_cast<int>(m.severity()), 9);
    EXPECT_EQ(Hex(m.SerializeAsString()), "18 09");
}

// Swaps the process-wide protobuf log handler for the lifetime of the object. The handler is a
// plain function pointer without context, so the text has to be static; it outlives each capture
// and must be cleared before use.
class ProtobufLogCapture
{
public:
    ProtobufLogCapture() { previous_ = google::protobuf::SetLogHandler(&Handler); }
    ~ProtobufLogCapture() { google::protobuf::SetLogHandler(previous_); }
    static std::string& Text()
    {
        static std::string text;
        return text;
    }

private:
    static void Handler(google::protobuf::LogLevel, const char*, int, const std::string& message)
    {
        Text() += message + "\n";
    }
    google::protobuf::LogHandler* previous_;
};

// The parse result alone would not tell which field was refused, so the log is searched for the
// field's full name. The bytes ff and fe cannot occur in UTF-8.
TEST(WireFormat, InvalidUtf8FailsAStringFieldButPassesABytesField)
{
    struct Row
    {
        const char* what;
        std::function<std::unique_ptr<Message>()> make;
        const char* hex;
        bool parses;
        const char* loggedField;
    };
    const Row rows[] = {
        {"file name", [] { return std::make_unique<zelGrpc::FileExistsRequest>(); }, "0a 02 ff fe", false,
         "zelGrpc.FileExistsRequest.fileName"},
        {"user name", [] { return std::make_unique<zelGrpc::ConnectUserRequest>(); }, "0a 02 ff fe", false,
         "zelGrpc.ConnectUserRequest.userName"},
        {"password", [] { return std::make_unique<zelGrpc::ConnectUserRequest>(); }, "12 02 ff fe", true, ""},
        {"nested repeated string", [] { return std::make_unique<zelGrpc::SessionInfo>(); },
         "32 04 12 02 ff fe", false, "zelGrpc.SessionInfo.Users.allowedUsers"},
        {"error text", [] { return std::make_unique<zelGrpc::ErrorReply>(); }, "12 01 c0", false,
         "zelGrpc.ErrorReply.errorMessage"},
        {"flash data", [] { return std::make_unique<zelGrpc::ProgramFlashRequest>(); }, "2a 02 ff fe", true,
         ""},
        {"director serial number", [] { return std::make_unique<kdGrpc::PingReply>(); }, "1a 02 ff fe", false,
         "kdGrpc.PingReply.serialNumber"},
        {"director login password", [] { return std::make_unique<kdGrpc::Login>(); }, "12 02 ff fe", true,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProtobufLogCapture log;
        // Without this, a name logged for an earlier row could satisfy the search for this one.
        ProtobufLogCapture::Text().clear();
        std::unique_ptr<Message> m = row.make();
        EXPECT_EQ(m->ParseFromString(Bytes(row.hex)), row.parses);
        if (!row.parses) {
            EXPECT_NE(ProtobufLogCapture::Text().find(row.loggedField), std::string::npos)
                << ProtobufLogCapture::Text();
        }
    }
}

// Serializing does not fail as parsing does, so the sender learns of bad text only from the log,
// while a receiver that parses the field as a string refuses the message.
TEST(WireFormat, InvalidUtf8IsLoggedButSentUnchanged)
{
    ProtobufLogCapture log;
    ProtobufLogCapture::Text().clear();
    zelGrpc::Nic m;
    m.set_adress("\xff");
    EXPECT_EQ(Hex(m.SerializeAsString()), "12 01 ff");
    EXPECT_NE(ProtobufLogCapture::Text().find("zelGrpc.Nic.adress"), std::string::npos);
}

} // namespace
