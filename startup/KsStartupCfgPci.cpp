/*
 * Builds the list of PCIe slots from the document and answers DRP folder lookups from it. Parse
 * appends, so entries of an earlier call stay in the list, and a lookup finds nothing before Parse
 * has run.
 */
#include "startup/KsStartupCfgPci.h"

#include <QDomElement>

void KsStartupCfgPci::Parse(const QDomElement& root)
{
    if (root.tagName() != "Root")
        return;
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() != "PciSlot")
            continue;
        StartupPciSlotCfg slot;
        slot.bus = child.attribute("bus");
        slot.slot = child.attribute("slot");
        for (QDomElement fpga = child.firstChildElement(); !fpga.isNull(); fpga = fpga.nextSiblingElement()) {
            if (fpga.tagName() == "Fpga")
                slot.fpgas << ParseFpga(fpga, QString());
        }
        pciSlots << slot;
    }
}

QString KsStartupCfgPci::DrpFolder(const QString& pciBus) const
{
    for (const StartupPciSlotCfg& slot : pciSlots) {
        if (slot.bus != pciBus)
            continue;
        // A slot without a folder does not end the search: a later slot with the same bus text may
        // supply one.
        for (const StartupFpgaCfg& fpga : slot.fpgas) {
            if (!fpga.drpFolder.isEmpty())
                return fpga.drpFolder;
        }
    }
    return QString();
}
