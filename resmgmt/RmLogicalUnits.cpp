/*
 * Builds, loads, saves and searches the list of logical units. Load reads the file, binds each
 * unit to a sub-unit through its link uuid and hands it to the owner, which puts it into the list;
 * if that gives no usable list, CreateDefaults builds one from the hardware and saves it. Both
 * begin with RemoveAll, so pointers to earlier units are dead afterwards. The hardware list must
 * be filled before either runs, since it is what they build from or match against.
 */
#include "resmgmt/RmLogicalUnits.h"

#include "common/KsUuidCounter.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmResourceOwner.h"
#include "resmgmt/RmUnitLink.h"

#include <QXmlStreamWriter>

#include <limits>
#include <memory>
#include <vector>

namespace {

// The hardware reports its capture FIFOs in 16 bits; a larger count can only come from an
// edited HwUnits.cfg and would draw ids without end.
constexpr quint32 kMaxDefaultCaptureUnits = 0xFFFF;

// Logical units and capture units draw from this one counter.
quint32 NextUuid()
{
    return KsUuidCounter::Instance().Next().getValue();
}

} // namespace

RmLogicalUnits::RmLogicalUnits(RmResourceOwner* owner) : owner(owner) {}

RmLogicalUnits::~RmLogicalUnits()
{
    qDeleteAll(units);
}

RmLogicUnit* RmLogicalUnits::Find(quint32 uuid) const
{
    for (RmLogicUnit* unit : units) {
        if (unit->getUuid() == uuid)
            return unit;
    }
    return nullptr;
}

void RmLogicalUnits::RemoveAll()
{
    // The loop ends only because the owner takes each unit out of this list; an owner that left it
    // listed would keep this running forever.
    while (!units.isEmpty())
        owner->RemoveLogicalUnit(units.first());
}

VelRes RmLogicalUnits::CreateDefaults()
{
    RemoveAll();
    int n = 1;
    for (RmHwUnit* hwUnit : owner->getHwUnits()) {
        for (int s = 0; s < hwUnit->getNrOfHwSubUnits(); ++s) {
            RmHwSubUnit* subUnit = hwUnit->GetHwSubUnit(s);
            auto* unit = new RmLogicUnit(subUnit);
            unit->setUuid(NextUuid());
            unit->setName(QString("Logical unit %1").arg(n++));
            for (int l = 0; l < subUnit->getNrOfUnitLinks(); ++l) {
                const RmUnitLink* link = subUnit->getUnitLink(l);
                // A memory of 2 GB or more stays at the largest budget the signed field holds.
                const qint64 memory = qint64(unit->getMemory()) + link->getMemorySize();
                unit->setMemory(qint32(qMin<qint64>(memory, std::numeric_limits<qint32>::max())));
                unit->getLogicLink()->setUnitLink(link->getUuid());
                const quint32 fifos = qMin(link->getMaxCaptureFifos(), kMaxDefaultCaptureUnits);
                for (quint32 i = 0; i < fifos; ++i)
                    unit->getLogicLink()->AddCaptureUnit(i, NextUuid());
            }
            // Handed over only once it is filled, because the owner announces the unit and owns it
            // from here on.
            owner->AddLogicalUnit(unit);
        }
    }
    return Save();
}

VelRes RmLogicalUnits::Load()
{
    RemoveAll();
    VelRes res;
    const RmCfgFile::Content content = LogicalUnitsCfgFile().Read(res);
    int stored = 0;
    if (content.found && !res.HasError()) {
        // The units read are held here until they are released to the owner; those that are not
        // are deleted when this block ends.
        std::vector<std::unique_ptr<RmLogicUnit>> read;
        for (QDomElement e = content.root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() != "LogicUnit")
                continue;
            read.emplace_back(new RmLogicUnit());
            read.back()->ReadXml(e);
            // Counted before matching, so that a file without logical units can be told from one
            // whose units all miss the hardware.
            ++stored;
        }
        // Resolved before any unit is handed on: a unit whose link is gone never reaches the
        // link state machine, so it cannot fail the others.
        for (auto& unit : read) {
            RmHwSubUnit* subUnit =
                FindHwSubUnitOfLink(owner->getHwUnits(), unit->getLogicLink()->getUnitLink());
            // The first error from the owner also stops the remaining units, as the defaults will
            // replace the whole list.
            if (!subUnit || res.HasError())
                continue;
            unit->setHwSubUnit(subUnit);
            res.Append(owner->AddLogicalUnit(unit.release()));
        }
        if (!units.isEmpty() && !res.HasError())
            return res;
    }

    // An absent file, or a readable one with no LogicUnit element, leads to the defaults without a
    // log note.
    const bool unusable = content.found && (res.HasError() || stored > 0);
    // The text is taken before the result is cleared, which would lose the reason.
    const QString why = res.HasError() ? res.ToString(false).trimmed()
                                       : QString("none of its logical units matches the hardware");
    res.Clear();
    VelRes defaults = CreateDefaults();
    if (unusable) {
        const RmCfgFile& file = LogicalUnitsCfgFile();
        owner->LogCfgNote(
            defaults.HasError()
                ? QString("%1 could not be used (%2). Default logical units are in use; the file "
                          "is left as it was.")
                      .arg(file.getPath(), why)
                : QString("%1 could not be used (%2). It is kept as %3 and default logical units "
                          "replace it.")
                      .arg(file.getPath(), why, file.getBackupPath()));
    }
    return defaults;
}

VelRes RmLogicalUnits::Save() const
{
    return LogicalUnitsCfgFile().Write([this](QXmlStreamWriter& writer) {
        for (const RmLogicUnit* unit : units)
            unit->WriteXml(writer);
    });
}

RmUnitLink* RmLogicalUnits::FindUnitLinkOfCaptureUnit(quint32 captureUnitUuid) const
{
    // The link is looked up in the current hardware list by its stored uuid, and the search ends
    // at the first unit that has the capture unit.
    for (const RmLogicUnit* unit : units) {
        if (unit->HasCaptureUnit(captureUnitUuid))
            return FindUnitLink(owner->getHwUnits(), unit->getLogicLink()->getUnitLink());
    }
    return nullptr;
}
