/*
 * Finds the boards, opens their channels and then answers lookups. Detect joins three listings:
 * device nodes give the board names, class links give each node's PCI path, and the slot file
 * decides which PCI addresses count. OpenChannels has to follow it, since it takes the channel
 * numbers from the boards list, and it checks the device nodes before it creates the first
 * channel. Lookups go from a PCI address to the board's number and from there to the channel map.
 */
#include "hwlink/pcie/PciIntf.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/PciDriver.h"
#include "platform/xdma/XdmaPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("xdma");
const char* const kNodeSuffixes[] = {"_h2c_0", "_c2h_0", "_events_0", "_events_1", "_user"};

QStringList Sorted(QStringList names)
{
    // Plain string order puts xdma0_events_1 ahead of xdma0_events_10, so the search by contained
    // text in Detect meets a node's own line first.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

PciIntf::PciIntf(QObject* parent) : LoggingQObject(parent) {}

PciIntf::~PciIntf()
{
    // The channels are also children of this object; deleting one takes it off the child list, so
    // QObject does not delete it again.
    qDeleteAll(channels);
    channels.clear();
    qDeleteAll(boards);
    boards.clear();
}

QString PciIntf::PciSlotsPath()
{
    return KsCfgFolder() + "/PciSlots.cfg";
}

VelRes PciIntf::ReadPciSlotsFile(QList<PciSlotEntry>& entries)
{
    VelRes res;
    QFile file(PciSlotsPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        res.AddError(KsErr::PciSlotsFileReadFailed);
        return res;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // The line "03:00.0 2" gives the address 03:00.0 and slot 2. Tabs do not separate fields,
        // and a line of spaces alone has no fields and fails the file. Entries of earlier lines
        // stay in the list then.
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() != 2) {
            res.AddError(KsErr::PciSlotsFileCorrupted);
            return res;
        }
        // A slot number that is no number counts as 0.
        entries.append(PciSlotEntry{fields.at(0), qint16(fields.at(1).toInt())});
    }
    return res;
}

VelRes PciIntf::ListDeviceNodes(const QString& devRoot, QStringList& nodes)
{
    VelRes res;
    const QDir dir(devRoot);
    // Device nodes are neither regular files nor folders, so the System flag is needed to list
    // them. A folder that does not exist gives an empty list.
    nodes = Sorted(dir.entryList({kPrefix + "*"}, QDir::Files | QDir::System, QDir::Unsorted));
    if (!dir.exists() || nodes.isEmpty())
        res.AddError(KsErr::PciDevNodesReadFailed);
    return res;
}

VelRes PciIntf::ListClassNodes(const QString& sysClassRoot, QStringList& lines)
{
    VelRes res;
    const QDir dir(sysClassRoot + "/" + kPrefix);
    const QStringList names = Sorted(dir.entryList(
        {kPrefix + "*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted));
    for (const QString& name : names) {
        const QFileInfo info(dir.filePath(name));
        lines.append(info.isSymLink() ? name + " -> " + info.symLinkTarget() : name);
    }
    if (!dir.exists() || lines.isEmpty())
        res.AddError(KsErr::PciClassNodesReadFailed);
    return res;
}

QString PciIntf::PciPathOf(const QString& classLine)
{
    static const QString devices = QStringLiteral("devices/");
    const int at = classLine.lastIndexOf(devices);
    // From "xdma0_user -> /sys/devices/pci0000:00/0000:03:00.0/xdma/xdma0_user" the text after
    // devices/ is taken and then cut at /xdma, which leaves pci0000:00/0000:03:00.0. A line with
    // neither mark comes back whole.
    QString path = at < 0 ? classLine : classLine.mid(at + devices.size());
    const int cut = path.indexOf("/" + kPrefix);
    return cut < 0 ? path : path.left(cut);
}

QString PciIntf::BoardNameOf(const QString& nodeName)
{
    // The search starts behind the prefix: in xdma0_c2h_0 it finds the underscore at index 5,
    // which gives xdma0.
    const int at = nodeName.indexOf('_', kPrefix.size());
    return at < 0 ? QString() : nodeName.left(at);
}

qint16 PciIntf::ChannelOf(const QString& boardName)
{
    static const QRegularExpression nonDigits(QStringLiteral("\\D+"));
    const QStringList parts = boardName.split(nonDigits, Qt::SkipEmptyParts);
    // xdma12 leaves the single part 12; a name without digits, or with two groups of them, gives
    // -1.
    return parts.size() == 1 ? qint16(parts.first().toInt()) : qint16(-1);
}

VelRes PciIntf::Detect()
{
    // A new run deletes the boards of the last one, so pointers taken from getBoards before it are
    // no longer valid.
    qDeleteAll(boards);
    boards.clear();

    VelRes res;
    QList<PciSlotEntry> slotEntries;
    res.Append(ReadPciSlotsFile(slotEntries));
    if (res.HasError())
        return res;
    QStringList nodes;
    res.Append(ListDeviceNodes(QString::fromStdString(XdmaPlatform::DevRoot()), nodes));
    if (res.HasError())
        return res;
    QStringList classLines;
    res.Append(ListClassNodes(QString::fromStdString(XdmaPlatform::SysClassRoot()), classLines));
    if (res.HasError())
        return res;

    for (const QString& node : nodes) {
        const auto line = std::find_if(classLines.begin(), classLines.end(),
                                       [&node](const QString& l) { return l.contains(node); });
        const QString pciPath = line == classLines.end() ? QString() : PciPathOf(*line);
        // This comes before the test for a known board, so each node needs a class line, even the
        // later nodes of a board already listed.
        if (pciPath.isEmpty()) {
            res.AddError(KsErr::PciClassNodesInvalid);
            return res;
        }
        const QString name = BoardNameOf(node);
        if (std::any_of(boards.begin(), boards.end(), [&name](const PciBoard* b) { return b->name == name; }))
            continue;
        // The last seven characters are bus, device and function: 03:00.0 from
        // pci0000:00/0000:03:00.0. The comparison is exact, so the slot file must spell them the
        // same way.
        const QString pciBus = pciPath.right(7);
        const auto slot = std::find_if(slotEntries.begin(), slotEntries.end(),
                                       [&pciBus](const PciSlotEntry& e) { return e.pciBus == pciBus; });
        // A board that the slot file does not list is left out without an error.
        if (slot == slotEntries.end())
            continue;
        auto* board = new PciBoard;
        board->pciPath = pciPath;
        board->pciBus = pciBus;
        board->name = name;
        board->pciChannel = ChannelOf(name);
        board->slotNr = slot->slotNr;
        boards.append(board);
    }
    if (boards.isEmpty())
        emit Log("No supported PCIe boards detected.", VelLog::CriticalError);
    return res;
}

VelRes PciIntf::OpenChannels()
{
    QList<int> numbers;
    for (const PciBoard* board : boards)
        numbers.append(board->pciChannel);
    VelRes res = ValidateDeviceNodes(numbers);
    if (!res.HasError())
        res.Append(CreateChannels(numbers));
    if (res.HasError())
        emit Log(res.ToString(true), VelLog::CriticalError);
    return res;
}

VelRes PciIntf::ValidateDeviceNodes(const QList<int>& numbers) const
{
    VelRes res;
    const QStringList entries =
        QDir(QString::fromStdString(XdmaPlatform::DevRoot()))
            .entryList({"*" + kPrefix + "*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Unsorted);
    for (int n : numbers) {
        const QString board = kPrefix + QString::number(n);
        QStringList ofBoard;
        for (const QString& entry : entries) {
            // For xdma1 this also gathers xdma10_user; the test below compares whole names, so
            // such a node does not count for xdma1.
            if (entry.contains(board))
                ofBoard.append(entry);
        }
        const bool complete =
            std::all_of(std::begin(kNodeSuffixes), std::end(kNodeSuffixes),
                        [&](const char* suffix) { return ofBoard.contains(board + suffix); });
        if (complete)
            continue;
        QString text = "Invalid PCI interfaces detected!\nFollowing driver interfaces were detected:\n";
        if (entries.isEmpty())
            text += "No PCI interfaces detected!";
        for (const QString& entry : entries)
            text += "\t" + entry + "\n";
        res.AddEntry(KsErr::ResPciBoardScanFailed, text, VelResEntry::Critical);
        // One incomplete board is enough to fail, and the text already lists the whole folder.
        break;
    }
    return res;
}

VelRes PciIntf::CreateChannels(const QList<int>& numbers)
{
    VelRes res;
    for (int n : numbers) {
        auto* channel = new PciChannel(n, this);
        // Open passes the sink on to the data decoder, so it has to be set first.
        channel->setSink(sink);
        res.Append(channel->Open());
        // A second board claiming a number already taken would lose its channel here; the
        // node names of one driver never repeat a number.
        delete channels.value(n, nullptr);
        // A channel whose Open failed is kept too; it has closed itself and has no driver, so
        // FindChannel gives null for it.
        channels.insert(n, channel);
    }
    return res;
}

PciChannel* PciIntf::GetChannel(int channelNr) const
{
    return channels.value(channelNr, nullptr);
}

KComIntf* PciIntf::GetKComIntf(int channelNr) const
{
    PciChannel* channel = GetChannel(channelNr);
    return channel ? channel->getKComIntf() : nullptr;
}

int PciIntf::ChannelNumberOf(const QString& pciBus) const
{
    for (const PciBoard* board : boards) {
        if (board->pciBus == pciBus)
            return board->pciChannel;
    }
    return -1;
}

void PciIntf::StopBoardWaits() const
{
    for (PciChannel* channel : channels) {
        if (PciDriver* driver = channel->getDriver())
            driver->StopWaits();
    }
}

PciBoardAccess* PciIntf::FindChannel(const QString& pciBus) const
{
    const int n = ChannelNumberOf(pciBus);
    if (n == -1)
        return nullptr;
    PciChannel* channel = GetChannel(n);
    return channel ? channel->getDriver() : nullptr;
}
