/*
 * Loads, saves, compares, searches and frees lists of raw RmHwUnit pointers. Nothing here locks,
 * so the caller keeps other threads off the list during a call. The link lookups go from the list
 * to the first unit holding the link, then down into that unit.
 */
#include "resmgmt/RmHwUnitList.h"

#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"

#include <QXmlStreamWriter>

VelRes LoadHwUnitsCfg(QList<RmHwUnit*>& list)
{
    // The old units are deleted before the file is read, so a failed load does not bring them
    // back, and pointers taken from the list earlier are dangling.
    ClearHwUnitList(list);
    VelRes res;
    const RmCfgFile::Content content = HwUnitsCfgFile().Read(res);
    // With no root element there is no first child either: the loop is skipped and res alone tells
    // the outcome.
    for (QDomElement e = content.root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() != "HwUnit")
            continue;
        auto* unit = new RmHwUnit();
        unit->ReadXml(e);
        list.append(unit);
    }
    return res;
}

VelRes SaveHwUnitsCfg(const QList<RmHwUnit*>& list)
{
    return HwUnitsCfgFile().Write([&list](QXmlStreamWriter& writer) {
        for (const RmHwUnit* unit : list)
            unit->WriteXml(writer);
    });
}

void ClearHwUnitList(QList<RmHwUnit*>& list)
{
    // Taking the unit out before deleting it means the list never holds a pointer to a deleted
    // unit.
    while (!list.isEmpty())
        delete list.takeFirst();
}

void DeleteHwUnitList(QList<RmHwUnit*>* list)
{
    // Null is accepted and ignored. The caller's own pointer is not reset and must not be used
    // afterwards.
    if (!list)
        return;
    ClearHwUnitList(*list);
    delete list;
}

bool HwUnitListsEqual(const QList<RmHwUnit*>& a, const QList<RmHwUnit*>& b)
{
    if (a.size() != b.size())
        return false;
    // Order matters: the same two units swapped make the lists unequal.
    for (int i = 0; i < a.size(); ++i) {
        if (*a.at(i) != *b.at(i))
            return false;
    }
    return true;
}

RmHwUnit* FindHwUnit(const QList<RmHwUnit*>& list, qint16 pciChannel)
{
    for (RmHwUnit* unit : list) {
        if (unit->getPciChannel() == pciChannel)
            return unit;
    }
    return nullptr;
}

RmHwUnit* FindHwUnitOfLink(const QList<RmHwUnit*>& list, quint32 linkUuid)
{
    for (RmHwUnit* unit : list) {
        if (unit->FindUnitLink(linkUuid))
            return unit;
    }
    return nullptr;
}

RmHwSubUnit* FindHwSubUnitOfLink(const QList<RmHwUnit*>& list, quint32 linkUuid)
{
    RmHwUnit* unit = FindHwUnitOfLink(list, linkUuid);
    return unit ? unit->FindHwSubUnitOfLink(linkUuid) : nullptr;
}

RmUnitLink* FindUnitLink(const QList<RmHwUnit*>& list, quint32 linkUuid)
{
    RmHwUnit* unit = FindHwUnitOfLink(list, linkUuid);
    return unit ? unit->FindUnitLink(linkUuid) : nullptr;
}
