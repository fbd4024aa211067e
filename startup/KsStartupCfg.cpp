/*
 * Turns the XML elements of one FPGA into plain structs. ParseFpga sorts the child elements by tag
 * and passes them to the helpers, which read attributes without reporting errors: a number that
 * cannot be read becomes 0, and file names are put behind the base path.
 */
#include "startup/KsStartupCfg.h"

#include "common/KsAppFolder.h"

#include <QDomElement>

namespace {

// "12" gives 12; an empty text, "abc" and "-1" all give 0. An unreadable disabled attribute
// therefore leaves its entry enabled.
quint64 UnsignedOrZero(const QString& text)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

FpgaUpdateCfg ParseFirmware(const QDomElement& element, const QString& basePath)
{
    FpgaUpdateCfg cfg;
    cfg.disabled = UnsignedOrZero(element.attribute("disabled", "0")) != 0;
    cfg.revision = HwRevision::FromString(element.attribute("revision"));
    cfg.jtagTarget = element.attribute("jtagTarget");
    const quint64 freq = UnsignedOrZero(element.attribute("jtagFreq", "0"));
    // A value beyond 32 bits becomes 0 instead of wrapping: 4294967297 would otherwise turn into
    // 1.
    cfg.jtagFreq = freq <= 0xFFFFFFFFu ? quint32(freq) : 0;
    // Joined without a separator, so a missing attribute leaves just the base path.
    cfg.bitFile = basePath + element.attribute("bitFile");
    cfg.hwDevice = element.attribute("hwDevice");
    return cfg;
}

SwUpdateCfg ParseEmbeddedSw(const QDomElement& element, const QString& basePath)
{
    SwUpdateCfg cfg;
    cfg.disabled = UnsignedOrZero(element.attribute("disabled", "0")) != 0;
    cfg.revision = EmbSwRevision::FromString(element.attribute("revision"));
    cfg.firmwareFile = basePath + element.attribute("firmwareFile");
    return cfg;
}

} // namespace

QString KsStartupCfg::FilePath()
{
    return KsCfgFolder() + "/StartUp.cfg";
}

StartupFpgaCfg KsStartupCfg::ParseFpga(const QDomElement& element, const QString& basePath)
{
    StartupFpgaCfg fpga;
    // Entries keep their file order and unknown tags are skipped. If TransceiverDrp is repeated,
    // the last one wins.
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == "Firmware")
            fpga.firmware << ParseFirmware(child, basePath);
        else if (tag == "EmbeddedSw")
            fpga.embeddedSw << ParseEmbeddedSw(child, basePath);
        else if (tag == "TransceiverDrp")
            fpga.drpFolder = basePath + child.attribute("folder");
    }
    return fpga;
}
