// What the compiled schemas declare, read back from the descriptors that the
// generated code registers: the contract that a client built from the .proto
// files alone relies on.

#include "RpcTables.h"
#include "proto/KdGrpc.grpc.pb.h"
#include "proto/ZelGrpc.grpc.pb.h"

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;
using uls_proto_test::Kind;
using uls_proto_test::RpcRow;

// Works from the flags in the descriptor rather than from the tables, so it can serve both as the
// check against a row and as the source of an independent tally.
Kind KindOf(const MethodDescriptor* m)
{
    // Must come before the server-only test, since a bidirectional method has server_streaming set
    // too and would otherwise be reported as ServerStreaming.
    if (m->client_streaming() && m->server_streaming())
        return Kind::Bidi;
    if (m->server_streaming())
        return Kind::ServerStreaming;
    // Client-only streaming is not part of either schema; report it as unary
    // with a failure so the row comparison names the method.
    EXPECT_FALSE(m->client_streaming()) << m->full_name() << " is client streaming";
    // Reached by real unary methods as well, for which the expectation above passes. It has to be
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so only
    // compiles in a void function.
    return Kind::Unary;
}

// Taking the rows by reference to an array keeps N part of the type, so the count cannot drift
// from the table; a pointer parameter would lose it. The ASSERTs here leave only this helper, and
// the calling test carries on with its remaining checks.
template <size_t N>
void ExpectServiceMatches(const ServiceDescriptor* svc, const std::string& package, const RpcRow (&rows)[N])
{
    ASSERT_NE(svc, nullptr);
    // Guards the loop, which uses one index for both the service and the table. If the schema had
    // 78 methods against 77 rows, the helper would stop here and report only the counts, not a
    // row-by-row difference.
    ASSERT_EQ(svc->method_count(), static_cast<int>(N));
    for (size_t i = 0; i < N; ++i) {
        const MethodDescriptor* m = svc->method(static_cast<int>(i));
        // Adds the row name to every failure in this pass, including one raised inside KindOf. An
        // RPC inserted in the middle with its row added at the end shows up as a run of mismatches
        // from the insertion point on.
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(m->name(), rows[i].name);
        // A descriptor's full name has no leading dot, so "zelGrpc" + "." + "PingRequest" is the
        // exact text to match. Starting from a std::string makes each + a concatenation.
        EXPECT_EQ(m->input_type()->full_name(), package + "." + rows[i].request);
        EXPECT_EQ(m->output_type()->full_name(), package + "." + rows[i].reply);
        EXPECT_EQ(KindOf(m), rows[i].kind);
        // Zero serialized bytes means that no option is written on the method. Setting one to its
        // default, such as deprecated = false, still takes up bytes and fails, because the option
        // messages track presence. Calling ByteSizeLong needs the full option types from
        // descriptor.pb.h, as descriptor.h only declares them.
        EXPECT_EQ(m->options().ByteSizeLong(), 0u);
    }
}

// Visits a message before the messages nested in it, to any depth. SessionInfo, for instance, is
// passed to fn first and then its nested CaptureUnit, LogicalUnit, State and Users.
void ForEachMessage(const Descriptor* d, const std::function<void(const Descriptor*)>& fn)
{
    fn(d);
    for (int i = 0; i < d->nested_type_count(); ++i)
        ForEachMessage(d->nested_type(i), fn);
}

// Covers the whole file by starting the recursive overload at each top-level message. Enums
// declared directly in the file do not belong to a message and are not reached this way.
void ForEachMessage(const FileDescriptor* f, const std::function<void(const Descriptor*)>& fn)
{
    for (int i = 0; i < f->message_type_count(); ++i)
        ForEachMessage(f->message_type(i), fn);
}

// Any message of the schema would lead to the same file descriptor; Empty is just the handle.
// Going through a generated type ties the test to the code linked in, not to a .proto file read at
// run time. The descriptor belongs to protobuf's generated pool and must not be deleted.
const FileDescriptor* ZelFile()
{
    return zelGrpc::Empty::descriptor()->file();
}
const FileDescriptor* KdFile()
{
    return kdGrpc::Res::descriptor()->file();
}

// Returns the numbers in the order the fields are written in the .proto, not sorted. Comparing the
// whole list thus catches a moved, added or removed field as well as a renumbered one.
std::vector<int> DeclaredNumbers(const Descriptor* d)
{
    std::vector<int> numbers;
    for (int i = 0; i < d->field_count(); ++i)
        numbers.push_back(d->field(i)->number());
    return numbers;
}

TEST(ZelGrpcSchema, FileStandsAloneInPackageZelGrpc)
{
    const FileDescriptor* f = ZelFile();
    // This is the path protoc was given relative to its import root. Generating from a higher
    // directory would register "proto/ZelGrpc.proto" instead and fail here, even with identical
    // content.
    EXPECT_EQ(f->name(), "ZelGrpc.proto");
    EXPECT_EQ(f->package(), "zelGrpc");
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
    // With no imports, Empty can only be the package's own message and not google.protobuf.Empty,
    // and clients need just this one file to generate their code.
    EXPECT_EQ(f->dependency_count(), 0);
    EXPECT_EQ(f->extension_count(), 0);
    // Language settings such as java_package or csharp_namespace are file options too, so adding
    // one for a single client fails here.
    EXPECT_EQ(f->options().ByteSizeLong(), 0u);
    // Fatal, because the next line indexes the first service.
    ASSERT_EQ(f->service_count(), 1);
    EXPECT_EQ(f->service(0)->full_name(), "zelGrpc.ZelGrpc");
}

TEST(ZelGrpcSchema, ServiceDeclaresEveryRpcInOrderWithItsMessagesAndKind)
{
    ExpectServiceMatches(ZelFile()->FindServiceByName("ZelGrpc"), "zelGrpc", uls_proto_test::kZelGrpcRpcs);

    // Counts the schema's own methods and not the table rows. A kind changed in both the schema
    // and the table would pass the comparison above but still upset these totals.
    int unary = 0, serverStreaming = 0, bidi = 0;
    const ServiceDescriptor* svc = ZelFile()->service(0);
    for (int i = 0; i < svc->method_count(); ++i) {
        // Without a default label, a compiler that warns about unhandled enumerators can point
        // here when Kind grows.
        switch (KindOf(svc->method(i))) {
        case Kind::Unary:
            ++unary;
            break;
        case Kind::ServerStreaming:
            ++serverStreaming;
            break;
        case Kind::Bidi:
            ++bidi;
            break;
        }
    }
    EXPECT_EQ(unary, 70);
    EXPECT_EQ(serverStreaming, 6);
    EXPECT_EQ(bidi, 1);
}

TEST(ZelGrpcSchema, HoldsTheMessageTypesAndTwelveEnums)
{
    const FileDescriptor* f = ZelFile();
    // Counts top-level messages only. The 11 nested ones are checked by name below, so the walk
    // visits 179 messages in all.
    EXPECT_EQ(f->message_type_count(), 168);

    std::set<std::string> nested;
    std::set<std::string> enums;
    // Picks up the three enums declared at file level, which the message walk cannot see; the
    // other nine come from inside messages.
    for (int i = 0; i < f->enum_type_count(); ++i)
        enums.insert(f->enum_type(i)->full_name());
    ForEachMessage(f, [&](const Descriptor* d) {
        // A top-level message has no containing type, so this keeps only the nested ones. Full
        // names are stored because short ones repeat: Config and IpType each occur in two
        // different messages.
        if (d->containing_type())
            nested.insert(d->full_name());
        for (int i = 0; i < d->enum_type_count(); ++i)
            enums.insert(d->enum_type(i)->full_name());
    });
    EXPECT_THAT(nested,
                testing::UnorderedElementsAre(
                    "zelGrpc.SessionInfo.CaptureUnit", "zelGrpc.SessionInfo.LogicalUnit",
                    "zelGrpc.SessionInfo.State", "zelGrpc.SessionInfo.Users",
                    "zelGrpc.SessionUpdateRequest.SessionUpdate", "zelGrpc.SessionUpdateRequest.UsersUpdate",
                    "zelGrpc.SessionUpdateRequest.LogicUnitUpdate",
                    "zelGrpc.CaptureFeaturesReply.ChannelGroup", "zelGrpc.EyeScanControlRequest.Config",
                    "zelGrpc.EyeScanControlReply.Config", "zelGrpc.EyeScanValueReply.Value"));
    EXPECT_THAT(enums, testing::UnorderedElementsAre(
                           "zelGrpc.ErrorSeverity", "zelGrpc.TransferMode", "zelGrpc.ScanType",
                           "zelGrpc.CaptureRangesRequest.IpType", "zelGrpc.DirInfoItem.Type",
                           "zelGrpc.SdfExportRequest.RangeType", "zelGrpc.SdfExportRequest.Signals",
                           "zelGrpc.SdfExportRequest.FileFormat", "zelGrpc.SdfExportRequest.Radix",
                           "zelGrpc.IbertConfig.PrbsType", "zelGrpc.SendProjectFileRequest.XceiverEqual",
                           "zelGrpc.SendProjectFileRequest.IpType"));
}

TEST(ZelGrpcSchema, FieldTypesFollowTheWireContract)
{
    // Each set gathers full field names during the walk and is compared as a whole afterwards, so
    // a new field of one of these sorts fails until it is listed.
    std::set<std::string> bytesFields, packedFields, repeatedStrings, sint32Fields;
    int stringFields = 0;
    ForEachMessage(ZelFile(), [&](const Descriptor* d) {
        // protobuf models a proto3 "optional" field as a synthetic oneof, which this count
        // includes. Zero therefore also rules out optional fields, and a receiver cannot tell an
        // unset scalar from one set to zero.
        EXPECT_EQ(d->oneof_decl_count(), 0) << d->full_name();
        EXPECT_EQ(d->extension_count(), 0) << d->full_name();
        // Gaps in the numbering are not marked as reserved, so protoc would accept a new field 3
        // or 4 in UnitLink. The number lists in KeepsTheSpellingsAndNumbersClientsUse are what
        // would notice it.
        EXPECT_EQ(d->reserved_range_count(), 0) << d->full_name();
        EXPECT_EQ(d->reserved_name_count(), 0) << d->full_name();
        EXPECT_EQ(d->options().ByteSizeLong(), 0u) << d->full_name();
        for (int i = 0; i < d->field_count(); ++i) {
            const FieldDescriptor* fd = d->field(i);
            const std::string& name = fd->full_name();
            EXPECT_FALSE(fd->is_map()) << name;
            EXPECT_FALSE(fd->has_default_value()) << name;
            // Rules out an explicit packed setting as well, so the packing checked further down
            // comes from the proto3 default alone.
            EXPECT_EQ(fd->options().ByteSizeLong(), 0u) << name;
            switch (fd->type()) {
            case FieldDescriptor::TYPE_BOOL:
            case FieldDescriptor::TYPE_UINT32:
            case FieldDescriptor::TYPE_INT32:
            case FieldDescriptor::TYPE_INT64:
            case FieldDescriptor::TYPE_UINT64:
            case FieldDescriptor::TYPE_DOUBLE:
            case FieldDescriptor::TYPE_ENUM:
            case FieldDescriptor::TYPE_MESSAGE:
                break;
            case FieldDescriptor::TYPE_STRING:
                ++stringFields;
                break;
            // bytes and string look the same on the wire, but a proto3 string must be valid UTF-8.
            // Turning one of these fields into a string could make parsing fail on binary content.
            case FieldDescriptor::TYPE_BYTES:
                bytesFields.insert(name);
                break;
            // sint32 is zigzag encoded: 5 travels as 10 and -1 as 1. A peer that declared the
            // field as int32 would read 10 for 5 without any parse error, so the type is pinned by
            // name.
            case FieldDescriptor::TYPE_SINT32:
                sint32Fields.insert(name);
                break;
            // Catches float, sint64, groups and the fixed-width types, none of which the schema
            // uses. Allowing one means adding a case above.
            default:
                ADD_FAILURE() << name << " has type " << fd->type_name();
            }
            // Repeated messages are skipped since they cannot be packed. A repeated bytes field
            // would land in the else branch and fail, because length-delimited values are not
            // packed either.
            if (fd->is_repeated() && fd->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
                if (fd->type() == FieldDescriptor::TYPE_STRING) {
                    repeatedStrings.insert(name);
                    EXPECT_FALSE(fd->is_packed()) << name;
                } else {
                    EXPECT_TRUE(fd->is_packed()) << name;
                    packedFields.insert(name);
                }
            }
        }
    });

    // Counts declarations, so the two repeated string fields add one each.
    EXPECT_EQ(stringFields, 70);
    EXPECT_THAT(sint32Fields, testing::ElementsAre("zelGrpc.ErrorReply.error"));
    EXPECT_THAT(bytesFields,
                testing::UnorderedElementsAre(
                    "zelGrpc.ConnectUserRequest.password", "zelGrpc.AddUserRequest.password",
                    "zelGrpc.ChangePasswordRequest.password", "zelGrpc.ChangePasswordRequest.newPassword",
                    "zelGrpc.ProgramFlashRequest.data", "zelGrpc.SendProjectFileRequest.fileContent",
                    "zelGrpc.SetCaptureConfigRequest.data", "zelGrpc.FileReadReply.data",
                    "zelGrpc.FileWriteRequest.data", "zelGrpc.FileMapReply.buf",
                    "zelGrpc.DownloadFileReply.fileData"));
    // Packed fields send all their elements in one length-delimited record. A new repeated number,
    // bool or enum field belongs in this list.
    EXPECT_THAT(
        packedFields,
        testing::UnorderedElementsAre(
            "zelGrpc.MmrAccesProbeReply.data", "zelGrpc.MmrAccesIpReply.data", "zelGrpc.UnitLink.transceiver",
            "zelGrpc.SessionInfo.LogicalUnit.usedLanes", "zelGrpc.SessionInfo.LogicalUnit.connectorId",
            "zelGrpc.SessionUpdateRequest.LogicUnitUpdate.usedLanes",
            "zelGrpc.CaptureFeaturesReply.ChannelGroup.indices",
            "zelGrpc.CaptureRangesReply.samplesPerCaptureList",
            "zelGrpc.CaptureStartStopRequest.logicalUnitUuid",
            "zelGrpc.CaptureStartStopRequest.captureUnitIndex", "zelGrpc.SdfExpandBusRequest.newBusId",
            "zelGrpc.SdfExpandBusReply.newBusId", "zelGrpc.SdfCreateBusRequest.signalId",
            "zelGrpc.SdfExportRequest.selectedSignalIds", "zelGrpc.IbertControlRequest.channelIndex"));
    EXPECT_THAT(repeatedStrings,
                testing::UnorderedElementsAre("zelGrpc.SessionInfo.Users.allowedUsers",
                                              "zelGrpc.SessionUpdateRequest.UsersUpdate.allowedUsers"));
}

TEST(ZelGrpcSchema, EnumsNumberTheirValuesAsClientsExpect)
{
    using Values = std::vector<std::pair<int, std::string>>;
    // Covers the same twelve enums whose names HoldsTheMessageTypesAndTwelveEnums fixes; an enum
    // added to the schema needs an entry in both. Value 0 matters most, as it is what an unset
    // field reads as: a missing TransferMode arrives as Burst. DefaultIp can appear twice because
    // its two enums sit in different messages.
    const std::vector<std::pair<std::string, Values>> table = {
        {"zelGrpc.ErrorSeverity",
         {{0, "None"}, {1, "Debug"}, {2, "Logging"}, {3, "Warning"}, {4, "Error"}, {5, "Crititcal"}}},
        {"zelGrpc.TransferMode", {{0, "Burst"}, {1, "Streaming"}}},
        {"zelGrpc.ScanType", {{0, "Fast"}, {1, "HighRes"}}},
        {"zelGrpc.CaptureRangesRequest.IpType", {{0, "DefaultIp"}, {1, "ExtendedWidthIp"}}},
        {"zelGrpc.DirInfoItem.Type", {{0, "Unknown"}, {1, "File"}, {2, "Directory"}}},
        {"zelGrpc.SdfExportRequest.RangeType",
         {{0, "AllSamples"}, {1, "VisibleSamples"}, {2, "RangeOfCaptures"}, {3, "RangeOfSample"}}},
        {"zelGrpc.SdfExportRequest.Signals",
         {{0, "AllSignals"}, {1, "VisibleSignals"}, {2, "SelectedSignals"}}},
        {"zelGrpc.SdfExportRequest.FileFormat", {{0, "Bin"}, {1, "Csv"}, {2, "CsvDiff"}, {3, "Vcd"}}},
        {"zelGrpc.SdfExportRequest.Radix",
         {{0, "Binary"}, {1, "Hexadecimal"}, {2, "UnsignedInteger"}, {3, "TwosComplement"}, {4, "SignBit"}}},
        {"zelGrpc.IbertConfig.PrbsType",
         {{0, "Prbs7"},
          {1, "Prbs9"},
          {2, "Prbs15"},
          {3, "Prbs23"},
          {4, "Prbs31"},
          {5, "Square2"},
          {6, "SquareN"}}},
        {"zelGrpc.SendProjectFileRequest.XceiverEqual", {{0, "LPM"}, {1, "DFE"}}},
        {"zelGrpc.SendProjectFileRequest.IpType", {{0, "DefaultIp"}, {1, "ExtendedWidthIp"}}},
    };
    for (const auto& [enumName, values] : table) {
        SCOPED_TRACE(enumName);
        const EnumDescriptor* e = ZelFile()->pool()->FindEnumTypeByName(enumName);
        // Ends the whole test and not just this pass, so enums later in the table are not compared
        // after a failed lookup.
        ASSERT_NE(e, nullptr);
        Values actual;
        for (int i = 0; i < e->value_count(); ++i)
            actual.emplace_back(e->value(i)->number(), e->value(i)->name());
        // Compares pairs in declaration order, so a changed number, a changed name and a reordered
        // or extra value all fail.
        EXPECT_EQ(actual, values);
    }
}

// Names and numbers whose spelling or gaps look like slips but are the wire
// contract: a tidy-up here would break every existing client.
TEST(ZelGrpcSchema, KeepsTheSpellingsAndNumbersClientsUse)
{
    struct FieldRow
    {
        const char* message;
        const char* field;
        int number;
    };
    // Looks up each field by its exact name and then checks its number, so both a corrected
    // spelling and a renumbering fail. The wire carries only the number, but client source and the
    // JSON form depend on the name.
    const FieldRow rows[] = {
        {"zelGrpc.Nic", "adress", 2},
        {"zelGrpc.IpInfoRequest", "projectEcoid", 8},
        {"zelGrpc.MmrAccesProbeRequest", "mmrAcces", 3},
        {"zelGrpc.MmrAccesIpRequest", "mmrAcces", 2},
        {"zelGrpc.MmrAcces", "data", 4},
        {"zelGrpc.SessionUpdateRequest", "logicUnitUpdate", 3},
        {"zelGrpc.SetCaptureConfigRequest", "karvoConfig", 4},
        {"zelGrpc.SendProjectFileRequest", "ecoId", 13},
        {"zelGrpc.SendProjectFileRequest", "ipType", 14},
    };
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(std::string(row.message) + "." + row.field);
        const Descriptor* d = ZelFile()->pool()->FindMessageTypeByName(row.message);
        ASSERT_NE(d, nullptr);
        const FieldDescriptor* fd = d->FindFieldByName(row.field);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->number(), row.number);
    }
    EXPECT_NE(ZelFile()->pool()->FindMessageTypeByName("zelGrpc.MmrAccesData"), nullptr);
    // Also a compile-time check: the constant comes from the generated header, so respelling the
    // enum value stops this file from building.
    EXPECT_EQ(zelGrpc::ErrorSeverity_Name(zelGrpc::Crititcal), "Crititcal");

    // UnitLink skips 3 and 4, and closing the gap would make old clients read fields under the
    // wrong numbers.
    EXPECT_EQ(DeclaredNumbers(zelGrpc::UnitLink::descriptor()), (std::vector<int>{1, 2, 5, 6, 7, 8, 9}));
    // Number 13 is ecoId, declared between 9 and 10. Its place in the file does not affect
    // decoding, but the list pins it, and a field appended after 14 must be added here.
    EXPECT_EQ(DeclaredNumbers(zelGrpc::SendProjectFileRequest::descriptor()),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 11, 12, 14}));
}

TEST(KdGrpcSchema, DeclaresTheDirectorServiceAndItsMessages)
{
    const FileDescriptor* f = KdFile();
    EXPECT_EQ(f->name(), "KdGrpc.proto");
    EXPECT_EQ(f->package(), "kdGrpc");
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(f->dependency_count(), 0);
    EXPECT_EQ(f->enum_type_count(), 0);
    ASSERT_EQ(f->service_count(), 1);
    ExpectServiceMatches(f->FindServiceByName("KdGrpc"), "kdGrpc", uls_proto_test::kKdGrpcRpcs);

    // A vector, unlike the set beside it, so the order in which the messages are declared is
    // checked too.
    std::vector<std::string> messages;
    std::set<std::string> bytesFields;
    for (int i = 0; i < f->message_type_count(); ++i) {
        const Descriptor* d = f->message_type(i);
        messages.push_back(d->name());
        // Expecting no nested types is what lets a flat loop over the top-level messages stand in
        // for ForEachMessage here. Together with the file-level count above, the next check means
        // this schema has no enums at all.
        EXPECT_EQ(d->nested_type_count(), 0) << d->name();
        EXPECT_EQ(d->enum_type_count(), 0) << d->name();
        EXPECT_EQ(d->oneof_decl_count(), 0) << d->name();
        for (int j = 0; j < d->field_count(); ++j) {
            // Rules out map fields too, since protobuf represents a map as a repeated entry
            // message.
            EXPECT_FALSE(d->field(j)->is_repeated()) << d->field(j)->full_name();
            if (d->field(j)->type() == FieldDescriptor::TYPE_BYTES)
                bytesFields.insert(d->field(j)->full_name());
        }
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Res", "PingRequest", "PingReply", "GetIpRequest", "GetIpReply",
                                        "SetIpRequest", "SetIpReply", "Login", "RestartRequest",
                                        "RestartReply", "SystemUpdateRequest", "SystemUpdateReply"}));
    EXPECT_THAT(bytesFields,
                testing::UnorderedElementsAre("kdGrpc.Login.password", "kdGrpc.SystemUpdateRequest.data"));
    // Number 8 is declared fourth, ahead of 4 to 7. Renumbering the fields to run in sequence
    // would change the meaning of five of the eight on the wire.
    EXPECT_EQ(DeclaredNumbers(kdGrpc::RestartRequest::descriptor()),
              (std::vector<int>{1, 2, 3, 8, 4, 5, 6, 7}));
}

} // namespace
