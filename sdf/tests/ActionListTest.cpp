/*
 * Checks how SdfActionList turns a configuration file into bus actions, and how a single SdfAction
 * judges itself against the signal ids that exist. The fixture writes the XML to a temporary file,
 * loads it with a given set of existing ids and hands back the top-level actions. The tests then
 * look at the result code, the actions and the error texts. No sample-data file is needed, as the
 * existing ids are passed in as plain numbers.
 */
#include "SdfTestFiles.h"

#include "sdf/bus/SdfActionList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives the ids from first to last, both included, so Range(1, 9) has nine; first above last gives
// an empty list.
QList<uint32_t> Range(uint32_t first, uint32_t last)
{
    QList<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.append(id);
    return ids;
}

class ActionListTest : public ::testing::Test
{
protected:
    // Loads the actions given as the body of one SdfActionList element.
    int Load(const QList<uint32_t>& existing, const QByteArray& body, QList<SdfAction*>* out)
    {
        return LoadDocument(existing, "<Root><SdfActionList>" + body + "</SdfActionList></Root>", out);
    }
    int LoadDocument(const QList<uint32_t>& existing, const QByteArray& document, QList<SdfAction*>* out)
    {
        const QString path = dir.filePath(QStringLiteral("run.cfg"));
        EXPECT_TRUE(WriteAll(path, document));
        // Each load replaces the file and the list. The new list stays in the fixture so that a
        // test can still ask it for Errors() after this returns.
        list = std::make_unique<SdfActionList>(existing, path);
        EXPECT_TRUE(list->FileExists());
        const int result = list->Load();
        list->GetActions(*out);
        return result;
    }

    QTemporaryDir dir;
    std::unique_ptr<SdfActionList> list;
};

// Loads one action of each type, written with both the single and the plural id attributes. The
// Other element between them has to be skipped and the empty pieces in ",40,,41," dropped, so the
// third action gets just 40 and 41.
TEST_F(ActionListTest, ReadsEveryTypeWithItsIdAttributes)
{
    QList<SdfAction*> actions;
    ASSERT_EQ(Load(Range(1, 20),
                   "<SdfAction Type=\"CreateBus\" SrcIds=\"3,4,5\" DstId=\"30\"/>"
                   "<Other/>"
                   "<SdfAction Type=\"ExpandBus\" SrcId=\"12\" DstIds=\"12,13,14\"/>"
                   "<SdfAction Type=\"SplitBus\" SrcId=\"15\" DstIds=\",40,,41,\"/>"
                   "<SdfAction Type=\"SwapBus\" SrcId=\"16\" DstId=\"50\"/>",
                   &actions),
              SdfActionList::Ok);
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->type, uint32_t(SdfAction::CreateBus));
    EXPECT_EQ(actions[0]->SrcIds(), QList<uint32_t>({3, 4, 5}));
    EXPECT_EQ(actions[0]->DstIds(), QList<uint32_t>({30}));
    EXPECT_EQ(actions[1]->type, uint32_t(SdfAction::ExpandBus));
    EXPECT_EQ(actions[1]->DstIds(), QList<uint32_t>({12, 13, 14}));
    EXPECT_EQ(actions[2]->type, uint32_t(SdfAction::SplitBus));
    EXPECT_EQ(actions[2]->DstIds(), QList<uint32_t>({40, 41}));
    EXPECT_EQ(actions[3]->type, uint32_t(SdfAction::SwapBus));
    EXPECT_EQ(actions[3]->SrcIds(), QList<uint32_t>({16}));
}

TEST_F(ActionListTest, ApplicabilityFollowsTheExistingIds)
{
    struct Case
    {
        uint32_t type;
        QList<uint32_t> sources;
        QList<uint32_t> destinations;
        QList<uint32_t> existing;
        bool applicable;
    };
    // With ids 1 to 9, creating 10 from 3, 4, 5 fits, but from 3, 5, 6 it does not. An expansion
    // of 12 may start at 12 itself or at 13, while 20, 21, 23 fails for its gap. The last row, a
    // swap from an existing id to a free one, expects false as well, although Load accepts that
    // type.
    const Case cases[] = {
        {SdfAction::CreateBus, {3, 4, 5}, {10}, Range(1, 9), true},
        {SdfAction::CreateBus, {3, 5, 6}, {10}, Range(1, 9), false}, // sources not ascending by 1
        {SdfAction::CreateBus, {3, 4, 5}, {4}, Range(1, 9), false},  // destination exists
        {SdfAction::CreateBus, {3, 4, 5}, {}, Range(1, 9), false},
        {SdfAction::CreateBus, {8, 9, 10}, {20}, Range(1, 9), false}, // source missing
        {SdfAction::ExpandBus, {12}, {13, 14, 15}, Range(1, 12), true},
        {SdfAction::ExpandBus, {12}, {12, 13, 14}, Range(1, 12), true}, // in place
        {SdfAction::SplitBus, {12}, {12, 13, 14}, Range(1, 12), true},
        {SdfAction::ExpandBus, {5}, {12, 13, 14}, Range(1, 12), false}, // bit 0 would overwrite 12
        {SdfAction::SplitBus, {5}, {12, 13, 14}, Range(1, 12), false},
        {SdfAction::SplitBus, {12}, {13, 14, 15}, Range(1, 12), true},
        {SdfAction::ExpandBus, {12}, {20, 21, 23}, Range(1, 12), false},
        {SdfAction::ExpandBus, {12}, {11, 12, 13}, Range(1, 12), false}, // later destination exists
        {SdfAction::ExpandBus, {}, {20}, Range(1, 12), false},
        {SdfAction::SwapBus, {5}, {20}, Range(1, 12), false},
    };
    for (const Case& c : cases) {
        const SdfAction action(c.type, c.sources, c.destinations);
        EXPECT_EQ(action.IsApplicable(c.existing), c.applicable)
            << "type " << c.type << " first source " << (c.sources.isEmpty() ? 0 : c.sources.first());
    }
    // Only a first bit that would overwrite another signal is refused with a reason; the
    // others fit, or do not fit for the reasons above.
    const struct
    {
        SdfAction action;
        bool inPlace;
        const char* refusal;
    } refusals[] = {
        {{SdfAction::ExpandBus, {5}, {12, 13, 14}},
         false,
         "Signal id 12 exists already: bit 0 of bus 5 cannot take that id without overwriting its samples."},
        {{SdfAction::SplitBus, {5}, {12, 13, 14}},
         false,
         "Signal id 12 exists already: bit 0 of bus 5 cannot take that id without overwriting its samples."},
        {{SdfAction::ExpandBus, {12}, {12, 13, 14}}, true, ""},
        {{SdfAction::SplitBus, {12}, {12, 13, 14}}, true, ""},
        {{SdfAction::ExpandBus, {12}, {13, 14, 15}}, false, ""},
        {{SdfAction::ExpandBus, {5}, {11, 12, 13}}, false, ""},
        {{SdfAction::CreateBus, {12}, {12}}, false, ""},
    };
    // Creating 12 from 12 shows that equal ids alone do not count as in place: only the expanding
    // and splitting rows that start at their own bus expect it. For bus 5 with 11, 12, 13 the
    // second id is taken as well, and there the expected reason is empty.
    for (const auto& c : refusals) {
        EXPECT_EQ(c.action.Refusal(Range(1, 12)), QLatin1String(c.refusal)) << c.action.type;
        EXPECT_EQ(c.action.ExpandsInPlace(), c.inPlace) << c.action.type;
    }
}

// An action whose source is made by another action is not handed out on its own, so three actions
// give two at the top. Read as expand, swap, create, the result is swap and then create, because
// the expansion of 10 leaves the top level.
TEST_F(ActionListTest, AnActionOnANewBusHangsUnderItsProducerWhateverTheFileOrder)
{
    for (bool expandFirst : {false, true}) {
        const QByteArray create = "<SdfAction Type=\"CreateBus\" SrcIds=\"1,2,3\" DstId=\"10\"/>";
        const QByteArray expand = "<SdfAction Type=\"ExpandBus\" SrcId=\"10\" DstIds=\"11,12,13\"/>";
        const QByteArray swap = "<SdfAction Type=\"SwapBus\" SrcId=\"5\" DstId=\"20\"/>";
        QList<SdfAction*> actions;
        ASSERT_EQ(Load(Range(1, 9), expandFirst ? expand + swap + create : create + swap + expand, &actions),
                  SdfActionList::Ok);
        ASSERT_EQ(actions.size(), 2) << expandFirst;
        // Independent actions keep their file order.
        if (expandFirst) {
            EXPECT_EQ(actions[0]->type, uint32_t(SdfAction::SwapBus));
            EXPECT_EQ(actions[1]->type, uint32_t(SdfAction::CreateBus));
        } else {
            EXPECT_EQ(actions[0]->type, uint32_t(SdfAction::CreateBus));
            EXPECT_EQ(actions[1]->type, uint32_t(SdfAction::SwapBus));
        }
    }
}

// A file with a bad action must name the error and may still hand out the others. With two swaps
// producing 40, the first is kept and the second refused. A cycle costs everything, so the third
// swap, from 1 to 40, is not handed out either, though it has no part in the cycle.
TEST_F(ActionListTest, CyclesUnrelatedAndDuplicateIdsGiveClearErrors)
{
    struct Case
    {
        const char* what;
        QByteArray body;
        int result;
        int handedOut;
        const char* text;
    };
    const Case cases[] = {
        {"cycle",
         "<SdfAction Type=\"SwapBus\" SrcId=\"30\" DstId=\"31\"/>"
         "<SdfAction Type=\"SwapBus\" SrcId=\"31\" DstId=\"30\"/>"
         "<SdfAction Type=\"SwapBus\" SrcId=\"1\" DstId=\"40\"/>",
         SdfActionList::ErrorCycle, 0, "Actions 1, 2 depend on each other in a cycle."},
        {"unrelated",
         "<SdfAction Type=\"ExpandBus\" SrcId=\"77\" DstIds=\"80,81\"/>"
         "<SdfAction Type=\"SwapBus\" SrcId=\"1\" DstId=\"40\"/>",
         SdfActionList::ErrorRefused, 1, "Action 1 (ExpandBus) needs signals that neither exist"},
        {"source twice", "<SdfAction Type=\"CreateBus\" SrcIds=\"1,2,1\" DstId=\"40\"/>",
         SdfActionList::ErrorRefused, 0, "Action 1 (CreateBus) lists source id 1 twice."},
        {"destination twice", "<SdfAction Type=\"ExpandBus\" SrcId=\"5\" DstIds=\"40,41,40\"/>",
         SdfActionList::ErrorRefused, 0, "lists destination id 40 twice"},
        {"two producers",
         "<SdfAction Type=\"SwapBus\" SrcId=\"1\" DstId=\"40\"/>"
         "<SdfAction Type=\"SwapBus\" SrcId=\"2\" DstId=\"40\"/>",
         SdfActionList::ErrorRefused, 1,
         "Action 2 (SwapBus) produces signal id 40, which action 1 produces already."},
        {"unknown type", "<SdfAction Type=\"Rotate\" SrcId=\"1\" DstId=\"40\"/>", SdfActionList::ErrorRefused,
         0, "has an unknown type"},
        {"no sources", "<SdfAction Type=\"SwapBus\" DstId=\"40\"/>", SdfActionList::ErrorRefused, 0,
         "has no source ids"},
    };
    for (const Case& c : cases) {
        QList<SdfAction*> actions;
        EXPECT_EQ(Load(Range(1, 9), c.body, &actions), c.result) << c.what;
        EXPECT_EQ(actions.size(), c.handedOut) << c.what;
        ASSERT_FALSE(list->Errors().isEmpty()) << c.what;
        // The expected text is a part of a message, and the action numbers in it count from 1 in
        // file order.
        EXPECT_TRUE(list->Errors().join('\n').contains(QLatin1String(c.text)))
            << c.what << ": " << list->Errors().join('\n').toStdString();
    }
}

// Two lists in one document give the actions of the second alone, here the one with destination
// 41.
TEST_F(ActionListTest, OnlyTheLastListCountsAndUnreadableFilesLoadNothing)
{
    QList<SdfAction*> actions;
    ASSERT_EQ(
        LoadDocument(
            Range(1, 9),
            "<Root><SdfActionList><SdfAction Type=\"SwapBus\" SrcId=\"1\" DstId=\"40\"/></SdfActionList>"
            "<SdfActionList><SdfAction Type=\"SwapBus\" SrcId=\"2\" DstId=\"41\"/></SdfActionList></Root>",
            &actions),
        SdfActionList::Ok);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->DstIds(), QList<uint32_t>({41}));

    for (const QByteArray& bad :
         {QByteArray(), QByteArray("<Root><SdfActionList>"), QByteArray("not xml at all")}) {
        // Emptied first, as it still holds the action of the load above and the check below is
        // about this file alone.
        actions.clear();
        EXPECT_EQ(LoadDocument(Range(1, 9), bad, &actions), SdfActionList::ErrorFile) << bad.constData();
        EXPECT_TRUE(actions.isEmpty());
    }
    // Built by hand, because LoadDocument would create the file.
    SdfActionList missing(Range(1, 9), dir.filePath(QStringLiteral("none.cfg")));
    EXPECT_FALSE(missing.FileExists());
    EXPECT_EQ(missing.Load(), SdfActionList::ErrorFile);
}

} // namespace
