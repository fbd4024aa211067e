/*
 * Turns a create or delete request for a unit link into the hardware message. For a creation,
 * ToKComCmd fills the message from the link and its session entry, then calls LoadDrpConfig once
 * for the Common part and once for the Channel part. That call finds a file by its name, checks
 * the attributes inside it, collects the register entries and packs them into a DrpConfig. Errors
 * travel as result entries beside the message, so both can come back together.
 */
#include "resmgmt/Rm2KcUnitLink.h"

#include "common/KsErrorCodes.h"
#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUnitLink.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <limits>
#include <vector>

namespace {

// Value and mask keep 32 bits because an SDM value can need more than 16; register entries are cut
// to 16 bits when packed.
struct DrpRegEntry
{
    quint16 addr = 0;
    quint32 value = 0;
    quint32 mask = 0;
};

// Text that is not hexadecimal or exceeds 32 bits gives the same 0 as a missing attribute, so
// callers cannot tell these from a real 0.
quint32 Hex(const QDomElement& e, const char* name)
{
    bool ok = false;
    const quint32 value = e.attribute(name).toUInt(&ok, 16);
    return ok ? value : 0;
}

DrpRegEntry EntryOf(const QDomElement& e)
{
    return DrpRegEntry{quint16(Hex(e, "Addr") & 0xFFFF), Hex(e, "Value"), Hex(e, "Mask")};
}

// Appends in document order without clearing the lists, so several matching groups add up. An
// equalisation type other than 0 or 1 leaves just the Shared entries for regs. SDMx entries go to
// their own list under any equalisation, and groups with other tags are skipped.
void ParseDrpGroups(const QDomElement& part, qint32 equalizationType, std::vector<DrpRegEntry>& regs,
                    std::vector<DrpRegEntry>& sdms)
{
    for (QDomElement g = part.firstChildElement(); !g.isNull(); g = g.nextSiblingElement()) {
        const QString tag = g.tagName();
        const bool selected = tag == "Shared" || (tag == "LPM" && equalizationType == 0) ||
                              (tag == "DFE" && equalizationType == 1);
        std::vector<DrpRegEntry>* target = selected ? &regs : tag == "SDMx" ? &sdms : nullptr;
        if (!target)
            continue;
        // By position: the entries' own tag is not looked at.
        for (QDomElement e = g.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            target->push_back(EntryOf(e));
    }
}

// A root other than Config, or one without the wanted part, leaves both lists as they were;
// ReadDrpFile then returns a configuration with zero words and no error.
void ParseDrpPart(const QDomElement& root, qint32 equalizationType, DrpPart part,
                  std::vector<DrpRegEntry>& regs, std::vector<DrpRegEntry>& sdms)
{
    if (root.tagName() != "Config")
        return;
    const QString wanted = part == DrpPart::Common ? "Common" : "Channel";
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() == wanted)
            ParseDrpGroups(child, equalizationType, regs, sdms);
    }
}

// Packs each register as address, value and mask in a row: Addr 0014, Value 004F, Mask 00FF gives
// 0x0014, 0x004F, 0x00FF. The count is in words, so two entries give 6, and the caller must make
// sure that it fits 16 bits.
std::shared_ptr<DrpConfig> MakeDrpConfig(const std::vector<DrpRegEntry>& regs,
                                         const std::vector<DrpRegEntry>& sdms)
{
    auto config = std::make_shared<DrpConfig>();
    std::vector<uint16_t> words;
    words.reserve(regs.size() * 3);
    for (const DrpRegEntry& r : regs) {
        words.push_back(r.addr);
        words.push_back(uint16_t(r.value & 0xFFFF));
        words.push_back(uint16_t(r.mask & 0xFFFF));
    }
    // The size must be read before the move below empties the list.
    config->setCount(uint16_t(words.size()));
    config->setWords(std::move(words));
    // A later entry for a slot replaces an earlier one; other addresses have no slot.
    for (const DrpRegEntry& s : sdms)
        config->setSdm(s.addr, qint32(s.value));
    return config;
}

VelResV<std::shared_ptr<DrpConfig>> DrpError(quint32 code, const QString& text)
{
    VelResV<std::shared_ptr<DrpConfig>> res;
    res.AddEntry(code, text);
    return res;
}

} // namespace

// Works in whole b/s, so no floating-point rounding can decide a match. "10.3125" gives gigas 10
// and nanos 312500000, so floor is 10312500000 and only that rate matches. "0.0000000015" gives
// floor 1 with a rest, so 1 and 2 both match.
bool Rm2KcUnitLink::DrpRateMatches(const QString& gbps, quint64 bps)
{
    // Decimal digits with at most one point; nothing else (no sign, no exponent).
    const int point = gbps.indexOf('.');
    const QString whole = point < 0 ? gbps : gbps.left(point);
    const QString fraction = point < 0 ? QString() : gbps.mid(point + 1);
    // Rejects an empty text and a lone point; "10." and ".5" pass, as the empty side counts as 0.
    if (whole.isEmpty() && fraction.isEmpty())
        return false;
    for (const QChar c : whole + fraction) {
        if (c < '0' || c > '9')
            return false;
    }
    // Taking 1 off leaves room for the fraction and for floor + 1: the largest whole part is
    // 18446744072, whose sums stay below 2^64.
    const quint64 maxWhole = std::numeric_limits<quint64>::max() / 1000000000ull - 1;
    bool ok = true;
    const quint64 gigas = whole.isEmpty() ? 0 : whole.toULongLong(&ok);
    if (!ok || gigas > maxWhole)
        return false;
    quint64 floor = gigas * 1000000000ull;
    // Padding on the right turns the fraction into b/s: "5" becomes 500000000.
    const QString nanos = fraction.left(9).leftJustified(9, '0');
    floor += nanos.toULongLong();
    bool rest = false;
    for (const QChar c : fraction.mid(9))
        rest = rest || c != '0';
    return bps == floor || (rest && bps == floor + 1);
}

RmUnitLink* Rm2KcUnitLink::LinkOf(const RmSessionLogicalUnit& entry) const
{
    return resourceManagement->GetUnitLinkOfLogicUnit(entry.getUuid());
}

QString Rm2KcUnitLink::FindDrpFile(const RmSessionLogicalUnit& entry) const
{
    const RmUnitLink* link = LinkOf(entry);
    const RmHwUnit* unit = link ? resourceManagement->GetHwUnitOfUnitLink(link->getUuid()) : nullptr;
    if (!unit || unit->getDrpFolder().isEmpty())
        return QString();
    const QString folder = unit->getDrpFolder();
    const QStringList files = QDir(folder).entryList({"*.xml"}, QDir::Files, QDir::Unsorted);
    for (const QString& name : files) {
        // "gtyup_10.3125_a.xml" splits into gtyup, 10.3125 and a.xml. In "gtyup_10.3125.xml" the
        // second part would be 10.3125.xml, which is no rate, so the name needs a second
        // underscore after the rate.
        const QStringList parts = name.split('_', Qt::SkipEmptyParts);
        if (parts.size() >= 2 && parts.at(0) == link->getTranscevierType() &&
            DrpRateMatches(parts.at(1), entry.getTxLaneRate()))
            return QString("%1/%2").arg(folder, name);
    }
    return QString();
}

VelResV<std::shared_ptr<DrpConfig>> Rm2KcUnitLink::LoadDrpConfig(const RmSessionLogicalUnit& entry,
                                                                 DrpPart part) const
{
    const QString path = FindDrpFile(entry);
    if (path.isEmpty())
        return VelResV<std::shared_ptr<DrpConfig>>();
    return ReadDrpFile(path, entry, part);
}

// FindDrpFile matched type and rate against the file's name; here they are checked against its
// content, so a file under the wrong name is refused.
VelResV<std::shared_ptr<DrpConfig>>
Rm2KcUnitLink::ReadDrpFile(const QString& path, const RmSessionLogicalUnit& entry, DrpPart part) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return DrpError(KsErr::DrpFileReadFailed, QString("Failed to read DRP file '%1'.").arg(path));
    const QByteArray data = file.readAll();
    file.close();
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(data, false, &message, &line, &column))
        return DrpError(KsErr::DrpFileCorrupted,
                        QString("DRP file '%1 is corrupted (errMsg = %2, errLine = %3, errColumn = %4)).")
                            .arg(path, message)
                            .arg(line)
                            .arg(column));
    const QDomElement root = document.firstChildElement();
    if (root.attribute("Uuid") != kDrpFileUuid)
        return DrpError(KsErr::DrpFileUuidInvalid, QString("DRP file '%1' has invalid UUID.").arg(path));
    const RmUnitLink* link = LinkOf(entry);
    if (!link || root.attribute("Type") != link->getTranscevierType())
        return DrpError(KsErr::DrpFileTransceiverTypeInvalid,
                        QString("DRP file '%1' has invalid transceiver type.").arg(path));
    if (!DrpRateMatches(root.attribute("RateMbps"), entry.getTxLaneRate()))
        return DrpError(KsErr::DrpFileLaneRateInvalid,
                        QString("DRP file '%1' has invalid lane rate.").arg(path));

    std::vector<DrpRegEntry> regs;
    std::vector<DrpRegEntry> sdms;
    ParseDrpPart(root, entry.getEqualizationType(), part, regs, sdms);
    // The word count is 16 bits wide: a list that does not fit would go out cut short.
    if (regs.size() * 3 > std::numeric_limits<uint16_t>::max())
        return DrpError(
            KsErr::DrpFileCorrupted,
            QString("DRP file '%1 is corrupted (errMsg = %2, errLine = %3, errColumn = %4)).")
                .arg(path,
                     QString("%1 register entries are more than a configuration holds").arg(regs.size()))
                .arg(0)
                .arg(0));
    // At most 21845 registers get here, as 21845 * 3 is 65535; one more would wrap the count to 2.
    return VelResV<std::shared_ptr<DrpConfig>>(MakeDrpConfig(regs, sdms));
}

std::unique_ptr<KComCmd> Rm2KcUnitLink::ToKComCmd(const KsCmd& cmd, VelRes* res) const
{
    const auto* request = dyn_cast<RmCmdCreateDeleteLink>(cmd);
    if (!request)
        return nullptr;
    const RmCmdCreateDeleteLink& c = *request;
    const quint32 uuid = c.getUnitLinkUuid();
    const RmUnitLink* link = resourceManagement->GetUnitLink(uuid);
    const int index = resourceManagement->GetHwSubUnitIndex(uuid);
    // Errors gather here and reach res at the end, so a null res works, but its caller learns
    // nothing of them.
    VelRes collected;
    std::unique_ptr<KComCmd> kcom;
    // A deletion, too, needs a link that is known and held by a sub-unit.
    if (!link || index == -1) {
        collected.AddEntry(KsErr::ResLinkUuidNotFoundForCaptureUnitUuid,
                           QString("Link UUID not found for capture unit uuid %1.").arg(uuid));
    } else if (c.getCreateLink()) {
        const RmSessionLogicalUnit* entry = resourceManagement->GetSessionLogicalUnitOfLink(uuid, true);
        // The fields that need no session are filled first. Without a session the message is still
        // returned with just these, beside the error.
        auto create = std::make_unique<KComCmd_CreateLink>();
        CreateLink& payload = create->Payload();
        payload.setUuid(qint32(uuid));
        payload.setUnit(index);
        std::vector<int32_t> channels;
        for (int i = 0; i < link->getNrOfUsedLanes(); ++i)
            channels.push_back(link->getUsedLane(i));
        payload.SetChannels(std::move(channels));
        payload.setMaxCaptureFifo(qint32(link->getMaxCaptureFifos()));
        payload.SetIpType(c.getIpType());
        if (!entry) {
            // The rates, capture units and DRP settings are the session's: without a session
            // in use there is nothing to build the link from.
            collected.AddEntry(KsErr::ResSessionUuidNotFound,
                               QString("No session in use holds the logical unit of link %1.").arg(uuid));
        } else {
            payload.setTxRate(qint64(entry->getTxLaneRate()));
            payload.setRxRate(qint64(entry->getRxLaneRate()));
            // A failure here does not stop the Channel load below. Each load searches for and
            // reads the file anew, so one bad file can add two entries. When no file matches, the
            // DRP setter is not called.
            const VelResV<std::shared_ptr<DrpConfig>> qpll = LoadDrpConfig(*entry, DrpPart::Common);
            if (qpll.HasError())
                collected.Append(qpll);
            else if (qpll.getValue())
                payload.SetQpllDrpConfig(*qpll.getValue());
            const VelResV<std::shared_ptr<DrpConfig>> channel = LoadDrpConfig(*entry, DrpPart::Channel);
            if (channel.HasError())
                collected.Append(channel);
            else if (channel.getValue())
                payload.setChannelDrpConfig(*channel.getValue());
            std::vector<MemorySegment> segments;
            for (int i = 0; i < entry->getNrOfCaptureUnits(); ++i) {
                const RmSessionCaptureUnit* unit = entry->getCaptureUnit(i);
                segments.emplace_back(qint32(unit->memory), qint32(unit->uuid));
            }
            payload.SetMemorySegments(std::move(segments));
            payload.setEqualisationMode(entry->getEqualizationType());
        }
        kcom = std::move(create);
    } else if (c.getDeleteLink()) {
        auto remove = std::make_unique<KComCmd_DeleteLink>();
        remove->Payload().setUuid(qint32(uuid));
        kcom = std::move(remove);
    }
    if (res)
        res->Append(collected);
    return kcom;
}
