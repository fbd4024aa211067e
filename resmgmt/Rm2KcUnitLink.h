#pragma once

#include "base/VelRes.h"
#include "hwlink/msg/HwCmd2KComCmd.h"

#include <QString>

#include <memory>

class DrpConfig;
class ResourceManagement;
class RmSessionLogicalUnit;
class RmUnitLink;

// Which half of a DRP file a configuration is built from: the quad PLL's (Common) or the
// channels' (Channel).
enum class DrpPart
{
    Common = 0,
    Channel = 1
};

// RmCmdCreateDeleteLink to KComCmd_CreateLink (createLink wins) or KComCmd_DeleteLink. A
// creation carries the lane rates, lanes, capture units and equalisation of the session in
// use, and the register settings of the DRP file for its transceiver type and lane rate. The
// caller holds the resource-management mutex.
//
// DRP files lie in the DRP folder of the unit that holds the link, one per transceiver type
// and lane rate, named "<type>_<rate in Gb/s>_<anything>.xml":
//   <Config Type="gtyup" RateMbps="10.3125" Uuid="261ad6b0-290c-11ed-a261-0242ac120002">
//    <Common> <Shared>|<LPM>|<DFE> <Drp Addr="0014" Value="004F" Mask="00FF"/>... </...>
//             <SDMx> <Drp Addr="0" Value="00000000"/> <Drp Addr="1" Value="0070A3D7"/> </SDMx>
//    </Common>
//    <Channel> ...the same groups... </Channel>
//   </Config>
// RateMbps is, despite its name, in Gb/s. Hexadecimal fields; a missing or unreadable one is
// 0. Shared entries apply always, LPM ones with equalisation 0, DFE ones with 1.
class Rm2KcUnitLink : public HwCmd2KComCmd
{
public:
    static constexpr const char* kDrpFileUuid = "261ad6b0-290c-11ed-a261-0242ac120002";

    explicit Rm2KcUnitLink(ResourceManagement* resourceManagement) : resourceManagement(resourceManagement) {}

    // An unknown link (or one no sub-unit holds) gives 0x8003000d and none; neither flag set
    // gives none without an error. A creation is returned even when a DRP file gave errors
    // (they are in res): the caller sends no command whose result holds an error.
    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;

    // The DRP file for the entry's link and transmit rate, or empty: the first "*.xml" file of
    // the folder (the extension in any case) whose type part is the link's transceiver type
    // and whose rate part is the entry's rate.
    QString FindDrpFile(const RmSessionLogicalUnit& entry) const;
    // One part's configuration; none without a file, which is no error.
    VelResV<std::shared_ptr<DrpConfig>> LoadDrpConfig(const RmSessionLogicalUnit& entry, DrpPart part) const;
    // Reads and checks one file: 0x80035001 to 0x80035005, the first failing check only.
    VelResV<std::shared_ptr<DrpConfig>> ReadDrpFile(const QString& path, const RmSessionLogicalUnit& entry,
                                                    DrpPart part) const;

    // A rate in Gb/s as decimal text, compared exactly with a rate in b/s: the text's exact
    // value in b/s, or when it has a fraction of a b/s either whole number next to it.
    static bool DrpRateMatches(const QString& gbps, quint64 bps);

private:
    RmUnitLink* LinkOf(const RmSessionLogicalUnit& entry) const;

    ResourceManagement* resourceManagement; // not owned
};
