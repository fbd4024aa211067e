#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/pcie/PciBoard.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class HwSink;
class KComIntf;
class PciChannel;
class PciBoardAccess;

// The box's PCIe boards: finds the boards of the xdma driver, keeps those whose PCI address
// PciSlots.cfg lists, checks each one's device nodes and opens one channel per board, keyed by
// the number in its node names. The device folder and the class listing are the platform
// layer's (XdmaPlatform: /dev and /sys/class unless a fake root stands in). Both are listed as
// folders, so no path ever reaches a shell.
//
// Boards and channels do not change after OpenChannels, so the lookups may run on any thread.
class PciIntf : public LoggingQObject
{
    Q_OBJECT
public:
    explicit PciIntf(QObject* parent = nullptr);
    // Deletes every channel (each closes itself) and every board.
    ~PciIntf() override;

    VelRes Detect();
    VelRes OpenChannels();

    bool HasChannels() const { return !boards.isEmpty(); }
    PciChannel* GetChannel(int channelNr) const;
    KComIntf* GetKComIntf(int channelNr) const;
    // The channel of the board whose pciBus is the text; -1 when none.
    int ChannelNumberOf(const QString& pciBus) const;
    // That board's driver, as the board start-up reaches it; null without such a board or
    // channel.
    PciBoardAccess* FindChannel(const QString& pciBus) const;
    const QList<PciBoard*>& getBoards() const { return boards; }
    // Any thread: every board's register waits, the one under way and every later one, end at
    // once; the box's shut-down calls it before it waits for the start-up.
    void StopBoardWaits() const;

    // The parts of detection, each failing with its own code.
    static VelRes ReadPciSlotsFile(QList<PciSlotEntry>& entries);
    static VelRes ListDeviceNodes(const QString& devRoot, QStringList& nodes);
    // One line per class entry: its name and, for a link, " -> " and the link's target.
    static VelRes ListClassNodes(const QString& sysClassRoot, QStringList& lines);
    static QString PciPathOf(const QString& classLine);
    static QString BoardNameOf(const QString& nodeName);
    static qint16 ChannelOf(const QString& boardName);
    static QString PciSlotsPath();

    // Where what the boards send goes (each channel's sink); not owned, set before
    // OpenChannels.
    void setSink(HwSink* value) { sink = value; }

private:
    VelRes ValidateDeviceNodes(const QList<int>& numbers) const;
    VelRes CreateChannels(const QList<int>& numbers);

    HwSink* sink = nullptr;
    QList<PciBoard*> boards;
    QMap<int, PciChannel*> channels;
};
