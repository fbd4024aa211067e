/*
 * Holds the committed DRP files to three standards: byte equality with the generator's output, the
 * reading rules of link creation, and the dividers and fractions that a fresh QPLL search gives.
 * DrpFile parses one file into counts, named values and SDM fractions, and the tests query those
 * instead of walking the XML again. The last test compares the same files with the Qt resources,
 * so it needs the bundle registered before it runs.
 */
#include "probesw/links/Qpll.h"
#include "probesw/links/QpllLimits.h"
#include "resources/drpgen/DrpFileGenerator.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

namespace {

// Gives an empty array when the file can't be opened, so a missing file fails a comparison with
// real text and does not stop the run.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Group
{
    // Counts entries, not names: two entries with the same Param raise this by two but leave one
    // value in the map, the later one.
    int count = 0;
    std::map<QString, quint32> valueOf; // by Param, for the named fields
};

struct Part
{
    std::map<QString, Group> groups;
};

// Reads a DRP file as the link creation reads one: the first element, its Uuid, Type and
// RateMbps, and the register entries of each group, numbers in hexadecimal.
struct DrpFile
{
    // A parse failure is not thrown but kept in parsed and error, so a test that needs a reason
    // for a bad file has to look at those before the other members.
    explicit DrpFile(const QByteArray& content)
    {
        QDomDocument document;
        QString message;
        int line = 0;
        int column = 0;
        // Namespace processing is off, so tag and attribute names are compared exactly as the file
        // writes them.
        parsed = document.setContent(content, false, &message, &line, &column);
        error = QString("%1 at %2:%3").arg(message).arg(line).arg(column);
        const QDomElement root = document.firstChildElement();
        tag = root.tagName();
        type = root.attribute("Type");
        rate = root.attribute("RateMbps");
        uuid = root.attribute("Uuid");
        for (QDomElement part = root.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
            for (QDomElement g = part.firstChildElement(); !g.isNull(); g = g.nextSiblingElement()) {
                // Indexing creates the part and the group on first sight and finds them again
                // later, so repeated elements with the same tag add to one count.
                Group& group = parts[part.tagName()].groups[g.tagName()];
                for (QDomElement e = g.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
                    ++group.count;
                    bool okAddr = false;
                    bool okValue = false;
                    bool okMask = false;
                    // Base 16 takes the digits with or without a 0x prefix. An absent attribute
                    // reads as an empty string, which fails the conversion and so counts as
                    // malformed.
                    const quint32 addr = e.attribute("Addr").toUInt(&okAddr, 16);
                    const quint32 value = e.attribute("Value").toUInt(&okValue, 16);
                    const quint32 mask = e.attribute("Mask").toUInt(&okMask, 16);
                    if (!okAddr || !okValue || !okMask || addr > 0x3FF)
                        ++malformed;
                    // Catches a value with bits its mask would not cover: value 0x3 under mask 0x1
                    // leaves 0x2 and is counted. SDMx entries are exempt, as their value is a
                    // whole 24-bit fraction.
                    if (g.tagName() != "SDMx" && (value & ~mask) != 0)
                        ++outsideMask;
                    group.valueOf[e.attribute("Param")] = value;
                    // For SDMx the address serves as the QPLL number, so sdm holds the fraction of
                    // QPLL0 at 0 and that of QPLL1 at 1.
                    if (g.tagName() == "SDMx")
                        sdm[addr] = value;
                }
            }
        }
    }

    // An absent part or group counts as 0 and is not created, which lets a test demand that a
    // group does not exist.
    int Count(const char* part, const char* group) const
    {
        const auto p = parts.find(part);
        if (p == parts.end())
            return 0;
        const auto g = p->second.groups.find(group);
        return g == p->second.groups.end() ? 0 : g->second.count;
    }
    // A missing name throws std::out_of_range, so the test fails where a default of 0 would have
    // passed for a real register value.
    quint32 Common(const char* param) const
    {
        return parts.at("Common").groups.at("Shared").valueOf.at(param);
    }

    bool parsed = false;
    QString error;
    QString tag, type, rate, uuid;
    std::map<QString, Part> parts;
    std::map<quint32, quint32> sdm;
    int malformed = 0;
    int outsideMask = 0;
};

QString BundleFile(const std::string& rate)
{
    return QString(ULS_DRP_BUNDLE_DIR) + "/" + QString::fromStdString(DrpFileGenerator::FileName(rate));
}

TEST(DrpFiles, TheCommittedFilesAreWhatTheGeneratorWritesAndNothingElse)
{
    // Together with the loop below, which needs a file for each of the 24 rates, this count leaves
    // no room for a stray file in the folder.
    const QStringList committed = QDir(ULS_DRP_BUNDLE_DIR).entryList(QDir::Files);
    EXPECT_EQ(committed.size(), 24) << committed.join(" ").toStdString();
    for (const std::string& rate : DrpFileGenerator::Rates()) {
        std::string error;
        const std::string text = DrpFileGenerator::Generate(rate, error);
        ASSERT_FALSE(text.empty()) << rate << ": " << error;
        // Bytes are compared, not parsed content, so a change in line ends or spacing fails as
        // well.
        EXPECT_EQ(ReadAll(BundleFile(rate)), QByteArray::fromStdString(text))
            << rate << ": run the drp_files target and commit the result";
    }
}

TEST(DrpFiles, EveryFileReadsByTheLinkCreationsRules)
{
    for (const std::string& rate : DrpFileGenerator::Rates()) {
        SCOPED_TRACE(rate);
        const QString path = BundleFile(rate);
        const DrpFile file(ReadAll(path));
        ASSERT_TRUE(file.parsed) << file.error.toStdString();
        EXPECT_EQ(file.tag, "Config");
        EXPECT_EQ(file.uuid, "261ad6b0-290c-11ed-a261-0242ac120002");
        EXPECT_EQ(file.type, "gtyup");
        // The name: type, rate, tail, split at "_"; the rate as the attribute writes it.
        const QStringList name = QFileInfo(path).fileName().split('_', Qt::SkipEmptyParts);
        // Asserted, not expected, because the next lines index the list. "gtyup_10.3125_drp.xml"
        // splits into "gtyup", "10.3125" and "drp.xml".
        ASSERT_GE(name.size(), 2);
        EXPECT_EQ(name[0], file.type);
        EXPECT_EQ(name[1], file.rate);
        EXPECT_EQ(name[1].toDouble() * 1e9, file.rate.toDouble() * 1e9);
        EXPECT_EQ(file.Count("Common", "Shared"), 77);
        EXPECT_EQ(file.Count("Common", "LPM"), 1);
        EXPECT_EQ(file.Count("Common", "DFE"), 1);
        EXPECT_EQ(file.Count("Common", "SDMx"), 2);
        EXPECT_EQ(file.Count("Channel", "Shared"), 479);
        EXPECT_EQ(file.Count("Channel", "LPM"), 7);
        EXPECT_EQ(file.Count("Channel", "DFE"), 7);
        EXPECT_EQ(file.Count("Channel", "SDMx"), 0);
        EXPECT_EQ(file.malformed, 0);
        EXPECT_EQ(file.outsideMask, 0);
    }
}

// The QPLL half programs what the probe software's own search finds for the rate; integer
// dividers put the VCO inside the chosen QPLL's range (a fractional N is the search's rounded-up
// one, which may lie just above it).
TEST(DrpFiles, TheQpllHalfHoldsTheProbeSoftwaresOwnSetting)
{
    const QpllLimits limits;
    for (const std::string& rate : DrpFileGenerator::Rates()) {
        SCOPED_TRACE(rate);
        const DrpFile file(ReadAll(BundleFile(rate)));
        // Gb/s times 1e8 gives units of 10 b/s: 10.3125 becomes 1031250000, which fits 32 bits
        // where the rate in b/s would not.
        const quint32 rate10 = quint32(QString::fromStdString(rate).toDouble() * 1e8);
        Qpll qpll(nullptr, nullptr, limits);
        auto found = qpll.Search(rate10, rate10, DrpFileGenerator::kRefClk);
        // The result is dereferenced next, so the test has to stop here if the search found
        // nothing.
        ASSERT_TRUE(found.getValue());
        const QpllParam param = *found.getValue();
        const char* q = param.qpllIndex == 0 ? "QPLL0" : "QPLL1";
        const quint32 fbDiv = file.Common((QString(q) + "_FBDIV").toUtf8());
        // The divider code sits from bit 7 upwards, hence the shift before it is compared.
        const quint32 refClkDiv = file.Common((QString(q) + "_REFCLK_DIV").toUtf8()) >> 7;
        const quint32 clkOutRate = file.Common((QString(q) + "CLKOUT_RATE").toUtf8());
        // The register holds the feedback divider less 2, so a divider of 66 is stored as 64.
        EXPECT_EQ(fbDiv + 2, param.fbDiv);
        // Code 16 stands for a divider of 1; the other codes are the divider less 2, so 0 means 2
        // and 1 means 3.
        EXPECT_EQ(refClkDiv == 16 ? 1u : refClkDiv + 2, param.refClkDiv);
        EXPECT_EQ(clkOutRate, param.rateFactor == 1 ? 1u : 0u);
        // The clock is in 0.1 Hz, so dividing by 100 leaves units of 10 Hz: 1562500000 x 66 / 1 /
        // 100 = 1031250000, or 10.3125 GHz. The product before the division passes 32 bits, hence
        // the 64-bit type.
        const quint64 vco = quint64(DrpFileGenerator::kRefClk) * param.fbDiv / param.refClkDiv / 100;
        if (!param.fractional) {
            EXPECT_GE(vco, limits.vcoMin[param.qpllIndex]);
            EXPECT_LE(vco, limits.vcoMax[param.qpllIndex]);
        }
        // Only the chosen QPLL gets a fraction.
        EXPECT_EQ(file.sdm.at(param.qpllIndex == 0 ? 1 : 0), 0u);
    }
}

TEST(DrpFiles, TheFractionIsThatOfTheFeedbackRatio)
{
    // 9.6 Gb/s runs QPLL1 at 9.6 GHz: 61.44 times the reference clock.
    const DrpFile fractional(ReadAll(BundleFile("9.6")));
    EXPECT_EQ(fractional.sdm.at(0), 0u);
    // 0.44 x 2^24 = 7381975.04, whose whole part is 0x70A3D7.
    EXPECT_EQ(fractional.sdm.at(1), 0x0070A3D7u);
    // 10.3125 Gb/s is 66 times 156.25 MHz: no fraction.
    const DrpFile integer(ReadAll(BundleFile("10.3125")));
    EXPECT_EQ(integer.sdm.at(0), 0u);
    EXPECT_EQ(integer.sdm.at(1), 0u);
    // 5.04 Gb/s runs the VCO at twice the rate, 10.08 GHz: 64.512 times the reference.
    const DrpFile doubled(ReadAll(BundleFile("5.04")));
    // 0.512 x 2^24 = 8589934.592, and the cast cuts it to 8589934: the generator must cut the
    // fraction too, since rounding would give 8589935.
    EXPECT_EQ(doubled.sdm.at(0), quint32(0.512 * (1 << 24)));
}

TEST(ProbeBundle, TheResourcesHoldTheDefaultConfigurationThePlaceholderAndTheDrpFiles)
{
    const QByteArray startup = ReadAll(":/probe_ul9m_1u/StartUp.cfg");
    // The exact size pins the whole file's length, so any edit to StartUp.cfg that changes it must
    // change this number as well.
    EXPECT_EQ(startup.size(), 278);
    EXPECT_TRUE(startup.startsWith("<!DOCTYPE StartUp>"));
    EXPECT_TRUE(startup.contains("<Root id=\"7331a7ce-cc48-11ec-9d64-0242ac120002\">"));
    EXPECT_TRUE(startup.contains("folder=\"/cfg/boards/fpga/drp\""));
    // Checked before the size, because ReadAll returns the same empty array for a missing file as
    // for an empty one.
    ASSERT_TRUE(QFileInfo::exists(":/probe_ul9m_1u/ul9m_1u.bit"));
    EXPECT_EQ(ReadAll(":/probe_ul9m_1u/ul9m_1u.bit").size(), 0);
    const QStringList drp = QDir(":/probe_ul9m_1u_drp").entryList(QDir::Files);
    EXPECT_EQ(drp.size(), 24);
    for (const std::string& rate : DrpFileGenerator::Rates()) {
        const QString name = QString::fromStdString(DrpFileGenerator::FileName(rate));
        EXPECT_EQ(ReadAll(":/probe_ul9m_1u_drp/" + name), ReadAll(BundleFile(rate))) << rate;
    }
}

} // namespace
