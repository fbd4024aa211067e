/*
 * Carries out decoded commands on the links, the probe units, the flash and the register queue,
 * and turns the outcome into result entries for the reply. Handlers typically look up their target
 * first and answer a missing one with a critical entry before changing anything. The work itself
 * is done by the objects found, whose messages Take copies into the reply. Link ids and capture
 * uuids arrive as signed numbers and are converted to unsigned for the lookup. Captures are found
 * by searching the queues of the links, so a capture command needs no link id once the capture is
 * configured.
 */
#include "probesw/core/CmdHandler.h"

#include "probesw/core/CaptureRangeCalculator.h"
#include "probesw/core/FeatureParams.h"
#include "probesw/core/FlashDevice.h"
#include "probesw/core/IpRegAccess.h"
#include "probesw/core/Platform.h"
#include "probesw/core/ProbeRegAccess.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegAccessQueue.h"
#include "probesw/core/RegBlock.h"
#include "probesw/links/CaptureQHandler.h"
#include "probesw/links/CaptureUnit.h"
#include "probesw/links/Link.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/LinkManager.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Appends to the entries already there, so a handler can collect the messages of several steps.
// Severities are kept, which lets the handlers test IsCritical on the combined result. A value is
// not copied; callers that have one set it themselves.
void Take(const VelResStd& from, KComResult& to)
{
    for (uint32_t i = 0; i < from.MsgCount(); ++i) {
        const VelResStdMsg& m = from.Msg(i);
        to.entries.push_back(KComResultEntry{m.code, m.text, m.severity, m.flag1, m.flag2});
    }
}

void AddCritical(KComResult& result, uint32_t code, const std::string& detail)
{
    result.Add(code, detail, StatusSeverity::Critical);
}

// Prints an id the way the lookups see it: -1 becomes 4294967295.
std::string Unsigned(int32_t value)
{
    return std::to_string(static_cast<uint32_t>(value));
}

constexpr int32_t kPlatformBank = 0;
constexpr int32_t kUnitBank = 1;
constexpr int32_t kMemoryBank = 2;
constexpr int32_t kUnsetBank = 255; // RegBlock::Execute's probe-unit area, like bank 1

} // namespace

CmdHandler::CmdHandler(RegAccessQueue& queue, LinkManager& links, Platform& platform)
    : queue_(queue), links_(links), platform_(platform)
{
}

void CmdHandler::Led(uint32_t seqNr, bool enable)
{
    // The cast makes the argument match %lu, since uint32_t need not be an unsigned long.
    std::printf("CmdHandler::Led, seqNr=%lu, enable=%d\n", static_cast<unsigned long>(seqNr), enable ? 1 : 0);
}

void CmdHandler::SendDebug(uint32_t seqNr, const std::string& text)
{
    std::printf("CmdHandler::SendDebug, seqNr=%lu, cmd=%s\n", static_cast<unsigned long>(seqNr),
                text.c_str());
}

KComResultV<DataAndTriggerReply> CmdHandler::DataAndTrigger(const DataAndTriggerReq& request)
{
    KComResultV<DataAndTriggerReply> result;
    CaptureRangeCalculator calculator;
    VelResVStd<DataAndTriggerReply> computed;
    switch (request.getIpType()) {
    case IpType::Default:
        computed = calculator.ComputeIpType0(request);
        break;
    case IpType::ExtendedWidth:
        computed = calculator.ComputeIpType1(request);
        break;
    default:
        AddCritical(result, ProbeStatus::CaptureUnknownIpType,
                    "Unable to compute capture range parameters due to unknown IP type (value=" +
                        std::to_string(static_cast<int32_t>(request.getIpType())) + ").");
        return result;
    }
    // A refused computation comes back with its critical entry and the reply value as the
    // calculator left it, so a reader has to check the entries before using the numbers.
    Take(computed, result);
    result.value = computed.getValue();
    return result;
}

// Checks bank, index and address range before anything is queued, then hands the access to the
// queue and returns the messages of its run. Reads and writes share the checks and differ in the
// error code.
KComResult CmdHandler::ProbeRegisterAccess(const ::ProbeRegisterAccess& request)
{
    KComResult result;
    const bool read = request.getType() == 0;
    const int32_t bank = request.getBank();
    const int32_t index = request.getIndex();
    const int64_t first = request.getAddr();
    // Mode 1 covers one address per data entry, other modes stay on one address. Starting at 0xFE,
    // two entries in mode 1 end at the area's limit of 0x100 and pass, while three reach 0x101 and
    // are refused. The sum is made in 64 bits so that a large address cannot overflow it.
    const int64_t span = request.getMode() == 1 && request.NrOfData() > 0 ? int64_t(request.NrOfData()) : 1;

    // The platform bank exists once, so its index is not checked; the other known banks need the
    // index of an existing probe unit.
    bool known = bank == kPlatformBank;
    if (bank == kUnitBank || bank == kMemoryBank || bank == kUnsetBank)
        known = index >= 0 && index < platform_.Units().Count();
    // Every area is 256 registers; beyond it the addresses are another area's.
    if (!known || first < 0 || first + span > 0x100) {
        AddCritical(result, read ? ProbeStatus::MmrReadUnknownAddress : ProbeStatus::MmrWriteUnknownAddress,
                    "bank=" + std::to_string(bank) + ", index=" + std::to_string(index) +
                        ", addr=" + std::to_string(first));
        return result;
    }

    auto access = std::make_unique<ProbeRegAccess>();
    access->setSeqNr(static_cast<int32_t>(request.getSeqNr()));
    access->setBank(static_cast<uint8_t>(bank));
    access->setUnitIndex(static_cast<uint8_t>(index));
    access->setAddress(static_cast<uint32_t>(first));
    access->setMode(request.getMode());
    if (read) {
        access->setType(0);
        // A read brings no values, so the entries are created here by count; a write adds its
        // value and mask pairs instead.
        access->Resize(static_cast<uint32_t>(request.NrOfData()));
    } else {
        access->setType(1);
        for (const RegisterAccessData& d : request.getData())
            access->AddEntry(d.getValue(), d.getMask());
    }
    // Ownership passes to the queue, so access must not be used after this line.
    queue_.Push(std::move(access));
    Take(queue_.Run(), result);
    return result;
}

KComResult CmdHandler::IpRegisterAccess(const ::IpRegisterAccess& request)
{
    KComResult result;
    // Set before the checks, so that refusals name the link too.
    result.uuid = request.getLink();
    const uint32_t linkId = static_cast<uint32_t>(request.getLink());
    const Link* link = links_.FindLink(linkId);
    if (!link) {
        AddCritical(result, ProbeStatus::IpAccessUnknownLink, "LinkId=" + Unsigned(request.getLink()));
        return result;
    }
    if (!link->IsEnabled()) {
        AddCritical(result, ProbeStatus::IpAccessLinkNotAligned, "LinkId=" + Unsigned(request.getLink()));
        return result;
    }
    auto access = std::make_unique<IpRegAccess>();
    access->setSeqNr(static_cast<int32_t>(request.getSeqNr()));
    access->setLinkUuid(linkId);
    // The request names the link by its id, but the access also needs the link's IP access channel
    // and the index of its probe unit, which is why the link must be found first.
    access->SetLinkId(link->getIpAccessChannel());
    access->SetSelector(link->getUnitIndex());
    access->setAddress(static_cast<uint32_t>(request.getAddr()));
    access->setMode(request.getMode());
    if (request.getType() == 0) {
        access->setType(0);
        access->Resize(static_cast<uint32_t>(request.NrOfData()));
    } else {
        // Type 0 was handled as a read above; type 1 stays 1 and any other value becomes 2.
        access->setType(request.getType() == 1 ? 1 : 2);
        for (const RegisterAccessData& d : request.getData())
            access->AddEntry(d.getValue(), d.getMask());
    }
    queue_.Push(std::move(access));
    Take(queue_.Run(), result);
    return result;
}

// Replaces the unit's segment map with one built from the request, laying the segments end to end
// in the order they arrive. An unknown unit is refused before the old map is cleared.
KComResult CmdHandler::AllocateUnitMemory(const MemoryAllocation& request)
{
    KComResult result;
    const int32_t index = request.getUnitIndex();
    if (index < 0 || index >= platform_.Units().Count()) {
        AddCritical(result, ProbeStatus::LinkIndexNotFound, "unitIndex=" + std::to_string(index));
        return result;
    }
    Unit& unit = platform_.Units().At(static_cast<uint8_t>(index));
    auto segments = std::make_unique<UnitSegmentMap>();
    // The shift turns the base address into MiB, the scale in which the sizes are added. A base of
    // 0x40000000 starts at 1024, so segments of 256 and 512 begin at 1024 and 1280.
    uint32_t start = unit.getMemoryBase() >> 20;
    unit.ClearMemorySegments();
    for (const MemorySegment& s : request.GetMemorySegments()) {
        const uint32_t size = static_cast<uint32_t>(s.getSize());
        (*segments)[static_cast<uint32_t>(s.getUuid())] = UnitSegment{start, size};
        start += size;
    }
    unit.SetMemorySegments(std::move(segments));
    return result;
}

// Describes the probe units in index order, the same order in which HwUuids later assigns its ids,
// and then adds the serial number and the FPGA identification.
KComResultV<SystemInfo> CmdHandler::GetSystemInfo()
{
    KComResultV<SystemInfo> result;
    SystemInfo& info = result.value;
    UnitList& units = platform_.Units();
    for (uint8_t i = 0; i < units.Count(); ++i) {
        Unit& unit = units.At(i);
        auto p = std::make_unique<ProbeUnitInfo>();
        // Widened before the multiplication, since a size of 4194304 or more would exceed 32 bits
        // once multiplied by 1024.
        p->setMemory(int64_t(unit.getMemorySize()) * 1024);
        p->setNrOfCaptureUnits(16);
        // The unit keeps its rate in tens: 1637500000 is reported as 16375000000. CreateLink
        // divides by 10 for the opposite direction.
        p->setMaxLineRate(int64_t(unit.getMaxLineRate()) * 10);
        p->SetFunctional(unit.IsFunctional());
        p->SetStatusMessage(unit.getStatusText());
        // The first quad speaks for the whole unit; a unit without quads reports 0.
        p->setTransceiverType(unit.QuadCount() > 0 ? unit.GetQuad(0).getTransceiverType() : 0);
        for (std::size_t c = 0; c < unit.CageCount(); ++c) {
            Cage& cage = unit.GetCage(c);
            p->AddPhysicalCage(
                std::make_unique<PhysicalCage>(cage.getNumber(), static_cast<uint16_t>(cage.ChannelCount())));
        }
        for (std::size_t g = 0; g < unit.GroupCount(); ++g) {
            ChannelGroup group;
            group.setName(unit.GetGroup(g).name);
            group.setIndexes(unit.GetGroup(g).channelCodes);
            p->AddChannelGroup(group);
        }
        info.AddProbeUnitInfo(std::move(p));
    }
    const FeatureParams* features = platform_.getFeatures();
    // Without valid features the serial number keeps its default, and the rest of the answer is
    // still given.
    if (features && features->IsValid())
        info.setSerialNumber(features->getSerial());
    // Read in the platform area whatever an earlier command of the same
    // cycle left the window on.
    RegBlock& regs = platform_.getRegs();
    const uint32_t base = regs.getBase();
    regs.SelectArea(RegBlock::kPlatformArea, 0);
    info.setFpgaRevision(regs.Read(0xFF));
    info.setFpgaBuild(regs.Read(0xFC));
    regs.setBase(base);
    return result;
}

// Gives the hardware unit its id and the probe units theirs by position. The count is checked
// before the first id is stored, so a mismatch leaves the previous ids unchanged.
KComResult CmdHandler::HwUuids(const ::HwUuids& request)
{
    KComResult result;
    const std::vector<int32_t> subUnits = request.GetSubUnits();
    const uint8_t received = static_cast<uint8_t>(subUnits.size());
    UnitList& units = platform_.Units();
    // The size is tested as well because received has 8 bits: 258 ids would be narrowed to 2 and
    // match a platform with two units.
    if (received != units.Count() || subUnits.size() > 0xFF) {
        AddCritical(result, ProbeStatus::PlatformUuidCountMismatch,
                    std::to_string(subUnits.size()) + " UUID's for " + std::to_string(units.Count()) +
                        " probe units");
        return result;
    }
    platform_.setHwUnitUuid(static_cast<uint32_t>(request.getHwUnit()));
    for (uint8_t i = 0; i < received; ++i)
        units.At(i).setUuid(static_cast<uint32_t>(subUnits[i]));
    return result;
}

KComResult CmdHandler::ProgramFlash(const ::ProgramFlash& request)
{
    KComResult result;
    FlashDevice* device = platform_.getFlashDevice0();
    if (!device) {
        AddCritical(result, ProbeStatus::FlashNoDevice, "");
        return result;
    }
    // A device that is there but was never identified cannot have been
    // programmed: saying nothing would report the image as written.
    if (device->getSize() == 0) {
        AddCritical(result, ProbeStatus::FlashNotReady, "Device not identified.");
        return result;
    }
    VelResStd done;
    // The erase step runs for a request without data. One that carries data goes to ProgramPage
    // whole, with its erase flag still in it.
    if (request.getErase() && request.getData().empty())
        done.Append(device->Erase(request));
    // Skipped after a critical erase message. A request with neither an erase flag nor data
    // touches nothing and returns no entries.
    if (!done.HasCritical() && request.GetDataSize() != 0)
        done.Append(device->ProgramPage(request));
    Take(done, result);
    return result;
}

KComResult CmdHandler::CreateLink(const ::CreateLink& request)
{
    LinkConfig config;
    config.linkId = static_cast<uint32_t>(request.getUuid());
    // Link rates are kept in tens, so 16375000000 becomes 1637500000, which fits 32 bits where the
    // full rate would not.
    config.txRate = static_cast<uint32_t>(request.getTxRate() / 10);
    config.rxRate = static_cast<uint32_t>(request.getRxRate() / 10);
    config.unitIndex = static_cast<uint8_t>(request.getUnit());
    config.channelCount = static_cast<uint8_t>(request.NrOfChannels());
    config.maxCaptureFifo = static_cast<uint32_t>(request.getMaxCaptureFifo());
    config.memorySegments = request.GetMemorySegments();
    config.qpllDrpConfig = request.getQpllDrpConfig();
    config.channelDrpConfig = request.getChannelDrpConfig();
    // The sense is reversed here: mode 0 switches the flag on and any other mode switches it off.
    config.equalisation = request.getEqualisationMode() == 0 ? 1 : 0;
    config.ipTypeFlag = request.getIpType() == IpType::ExtendedWidth ? 1 : 0;
    KComResult result;
    Take(links_.CreateLink(config), result);
    return result;
}

KComResult CmdHandler::DeleteLink(const ::DeleteLink& request)
{
    KComResult result;
    Take(links_.DeleteLink(static_cast<uint32_t>(request.getUuid())), result);
    // The confirmation is added after a deletion without critical entries, so it never stands
    // beside a failure.
    if (!result.IsCritical())
        result.Add(0, "Link(" + Unsigned(request.getUuid()) + ") deleted.", StatusSeverity::Info);
    return result;
}

// Checks the link, its state and the IP clock in turn, each ending the command on failure, before
// a capture unit is built. Nothing is added to the link's queue until these checks have passed.
KComResult CmdHandler::CaptureConfig(const CaptureUnitConfig& config)
{
    KComResult result;
    const std::string linkText = "LinkID=" + std::to_string(config.getLinkId());
    Link* link = links_.FindLink(static_cast<uint32_t>(config.getLinkId()));
    if (!link) {
        AddCritical(result, ProbeStatus::CaptureLinkNotFound, linkText);
        return result;
    }
    if (!link->IsEnabled()) {
        AddCritical(result, ProbeStatus::CaptureLinkDown, linkText);
        return result;
    }
    CaptureQHandler& queue = link->GetCaptureQHandler();
    const std::string unitText = "CaptureUnitId=" + std::to_string(config.getIndex());
    // Asked for the index of this capture unit, so one stopped clock does not by itself refuse the
    // other units of the link.
    const uint32_t clock = queue.GetIpClockStatus(static_cast<uint8_t>(config.getIndex())).getValue();
    if (clock != CaptureQHandler::kClockOk) {
        AddCritical(result,
                    clock == CaptureQHandler::kClockNotToggling ? ProbeStatus::CaptureIpClockNotToggling
                                                                : ProbeStatus::CaptureIpClockTooFast,
                    unitText);
        return result;
    }
    // The FIFO lookup and the IP type check both run before the result is judged, so one reply can
    // report both problems.
    const VelResVStd<CaptureFifo*> fifo = link->GetCaptureFifo(static_cast<uint32_t>(config.getUuid()));
    Take(fifo, result);
    if (!IsKnownIpType(config.getIpType()))
        AddCritical(result, ProbeStatus::CaptureUnknownIpType, unitText);
    if (result.IsCritical() || link->getUnitIndex() >= platform_.Units().Count())
        return result;
    Unit& unit = platform_.Units().At(link->getUnitIndex());
    // The unit is fully connected before it is handed over, because AddCapture takes ownership and
    // capture is empty afterwards.
    auto capture = std::make_unique<CaptureUnit>(queue.GetIpAccess());
    capture->Configure(config);
    capture->SetFifo(fifo.getValue());
    capture->SetLinkInfo(&link->GetCaptureInfo());
    capture->SetMemWriteCtl(&unit.getMemWriteCtl());
    capture->SetFifoCtl(&unit.getFifoCtl());
    capture->SetLink(link);
    Take(queue.AddCapture(std::move(capture)), result);
    return result;
}

// Searches the links in order and returns the first unit with this uuid, or null. The owner is
// written on a hit and left alone otherwise, so callers initialise it; null may be passed when the
// link is not needed.
CaptureUnit* CmdHandler::FindCapture(uint32_t uuid, Link** owner) const
{
    for (std::size_t i = 0; i < links_.LinkCount(); ++i) {
        Link& link = links_.LinkAt(i);
        if (CaptureUnit* unit = link.GetCaptureQHandler().FindCaptureUnit(uuid)) {
            if (owner)
                *owner = &link;
            return unit;
        }
    }
    return nullptr;
}

KComResultV<uint64_t> CmdHandler::CaptureRun(const CaptureUnitRun& request)
{
    KComResultV<uint64_t> result;
    result.value = 0;
    // Keyed by link id, so that a link with several of the requested captures is started once.
    std::map<uint32_t, Link*> synchronised;
    for (int32_t id : request.getUuids()) {
        const uint32_t uuid = static_cast<uint32_t>(id);
        Link* link = nullptr;
        CaptureUnit* unit = FindCapture(uuid, &link);
        if (!unit) {
            AddCritical(result, ProbeStatus::CaptureUuidNotFound,
                        "Capture action failed for UUID=" + std::to_string(uuid));
            // An unknown uuid does not stop the loop, so the captures after it still get their
            // action. The critical entry does prevent the synchronised start below.
            continue;
        }
        const VelResVStd<uint64_t> action = unit->Action(request);
        // Overwritten for each unit found, so the reply carries the value of the last one.
        result.value = action.getValue();
        Take(action, result);
        if (!result.IsCritical() && request.getSync())
            synchronised.emplace(link->GetId(), link);
    }
    // With sync set, the links start after every unit has been prepared. A single critical entry
    // keeps all of them from starting.
    if (!request.getSync() || result.IsCritical())
        return result;
    // Reached when sync is set but the request lists no captures: a listed one has either added a
    // critical entry or put its link into the map.
    if (synchronised.empty()) {
        AddCritical(result, ProbeStatus::CaptureIpActionFailed, "");
        return result;
    }
    for (auto& entry : synchronised)
        Take(entry.second->GetCaptureQHandler().StartSynchronised(), result);
    return result;
}

KComResultV<CaptureState> CmdHandler::CaptureStateReq(const ::CaptureStateReq& request)
{
    KComResultV<CaptureState> result;
    const uint32_t uuid = static_cast<uint32_t>(request.getUuid());
    const CaptureUnit* unit = FindCapture(uuid, nullptr);
    if (!unit) {
        AddCritical(result, ProbeStatus::CaptureUuidNotFound,
                    "State request failed for capture UUID=" + std::to_string(uuid));
        return result;
    }
    const VelResVStd<CaptureState> state = unit->GetState();
    // Copied whether or not the state came with critical messages, so the entries decide if it can
    // be used.
    result.value = state.getValue();
    Take(state, result);
    return result;
}

// The request does not name a link, so the deletion is tried on one link after another until one
// succeeds. The messages of the failed attempts are dropped, and one entry is added if no link had
// the capture.
KComResult CmdHandler::DeleteCapture(const ::DeleteCapture& request)
{
    KComResult result;
    const uint32_t uuid = static_cast<uint32_t>(request.getUuid());
    for (std::size_t i = 0; i < links_.LinkCount(); ++i) {
        const VelResStd deleted = links_.LinkAt(i).GetCaptureQHandler().DeleteCapture(uuid);
        if (deleted.HasCritical())
            continue; // not on this link
        Take(deleted, result);
        return result;
    }
    AddCritical(result, ProbeStatus::CaptureUuidNotFound,
                "Capture erase failed for UUID=" + std::to_string(uuid));
    return result;
}

KComResult CmdHandler::AllocateLinkMemory(const MemoryAllocation& request)
{
    KComResult result;
    // The unitIndex field carries the link's id.
    Link* link = links_.FindLink(static_cast<uint32_t>(request.getUnitIndex()));
    // The link's unit index is checked too, because the unit is fetched by it below.
    if (!link || link->getUnitIndex() >= platform_.Units().Count()) {
        AddCritical(result, ProbeStatus::LinkIndexNotFound, "index=" + Unsigned(request.getUnitIndex()));
        return result;
    }
    Take(link->AllocateFifoConfigs(request.GetMemorySegments(), platform_.Units().At(link->getUnitIndex())),
         result);
    return result;
}

KComResultV<IpInfo> CmdHandler::IpInfoReq(const ::IpInfoReq& request)
{
    KComResultV<IpInfo> result;
    const Link* link = links_.FindLink(static_cast<uint32_t>(request.getUuid()));
    // An unknown link is answered with the empty identity, without an entry.
    if (!link)
        return result;
    // Checked before the ids are read, so a link without its ROM gives an error instead of an
    // identity that was never read.
    if (!link->IsIpRomAvailable()) {
        AddCritical(result, ProbeStatus::IpRomUnavailable, "");
        return result;
    }
    result.value.setIpUuid(link->getIpUuid());
    result.value.setEcoId(link->getEcoId());
    return result;
}

KComResult CmdHandler::DiagnosticMode(const ::DiagnosticMode& request)
{
    KComResult result;
    Link* link = links_.FindLink(static_cast<uint32_t>(request.getUuid()));
    if (!link) {
        AddCritical(result, ProbeStatus::OpModeLinkNotFound, "LinkId=" + Unsigned(request.getUuid()));
        return result;
    }
    // Any mode other than 0 is stored as 1, the value IbertCmd compares with before it accepts a
    // command.
    link->setOperatingMode(request.getMode() != 0 ? 1 : 0);
    return result;
}

KComResult CmdHandler::EyeScanReq(const ::EyeScanReq& request)
{
    KComResult result;
    // Start wins if both flags are set, and a request with neither returns an empty result.
    if (request.getStart())
        Take(links_.StartEyeScan(request), result);
    else if (request.getStop())
        Take(links_.StopEyeScan(request), result);
    return result;
}

KComResult CmdHandler::IbertCmd(const ::IbertCmd& request)
{
    KComResult result;
    const std::string id = Unsigned(request.getUuid());
    Link* link = links_.FindLink(static_cast<uint32_t>(request.getUuid()));
    if (!link) {
        AddCritical(result, ProbeStatus::IbertLinkNotFound, "LinkId=" + id);
        return result;
    }
    // The link must have been put into diagnostic mode by DiagnosticMode beforehand; this command
    // does not switch it on.
    if (link->getOperatingMode() != 1) {
        AddCritical(result, ProbeStatus::IbertDiagnosticModeOff, "LinkId=" + id);
        return result;
    }
    // The flags are tried in the order start, stop, update. Start and update run the same
    // configuration, but update adds no entry of its own to the reply.
    if (request.getStart()) {
        Take(links_.ConfigureIbert(request, *link), result);
        result.Add(0, "Link(" + id + "):: IBERT started.", StatusSeverity::Critical);
    } else if (request.getStop()) {
        Take(links_.StopIbert(*link), result);
        result.Add(0, "Link(" + id + "):: IBERT stopped.", StatusSeverity::Critical);
    } else if (request.getUpdate()) {
        Take(links_.ConfigureIbert(request, *link), result);
    }
    return result;
}

KComResultV<IbertState> CmdHandler::IbertStateReq(const ::IbertStateReq& request)
{
    KComResultV<IbertState> result;
    // The manager finds the link from the request, so an unknown link is not checked for here;
    // whatever messages and state it returns are both passed on.
    const VelResVStd<IbertState> state = links_.GetIbertState(request);
    Take(state, result);
    result.value = state.getValue();
    return result;
}
