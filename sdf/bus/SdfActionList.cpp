/*
 * Turns the SdfAction elements of an XML file into a tree in which an action can hang under the
 * one whose signals it needs. Load parses the whole text into lists of actions and gives them to
 * Order, which refuses unsound ones, sorts the rest by dependency and builds the tree with the
 * help of Producer. m_actions owns the actions while the nodes under m_root hold plain pointers to
 * them, so the two have to change together. Load has to run before GetActions or Errors has
 * anything to tell.
 */
#include "sdf/bus/SdfActionList.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <queue>

namespace {

// Empty parts are skipped, so "3,,5" gives 3 and 5. A missing attribute gives an empty list, which
// Order refuses when it stands for the sources.
QList<uint32_t> ReadIds(const QXmlStreamAttributes& attributes, const QString& name)
{
    QList<uint32_t> ids;
    const QStringList parts = attributes.value(name).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        ids.append(part.trimmed().toUInt()); // not a number: 0
    return ids;
}

// A Type that matches no row of the table leaves the action without ids, so it is Order that
// refuses it, with a message, and the rest of the file still counts.
std::unique_ptr<SdfAction> ReadAction(const QXmlStreamAttributes& attributes)
{
    struct Kind
    {
        const char* name;
        uint32_t type;
        const char* source;
        const char* destination;
    };
    static const Kind kinds[] = {{"CreateBus", SdfAction::CreateBus, "SrcIds", "DstId"},
                                 {"ExpandBus", SdfAction::ExpandBus, "SrcId", "DstIds"},
                                 {"SplitBus", SdfAction::SplitBus, "SrcId", "DstIds"},
                                 {"SwapBus", SdfAction::SwapBus, "SrcId", "DstId"}};
    auto action = std::make_unique<SdfAction>();
    const QStringRef type = attributes.value(QLatin1String("Type"));
    for (const Kind& kind : kinds) {
        if (type == QLatin1String(kind.name)) {
            action->type = kind.type;
            action->sourceIds = ReadIds(attributes, QLatin1String(kind.source));
            action->destinationIds = ReadIds(attributes, QLatin1String(kind.destination));
        }
    }
    return action;
}

QString Describe(int index, const SdfAction& action)
{
    // Indexed by action.type, so the names have to stand in the order of the type values. The
    // range check keeps an unknown type from reading past the end.
    static const char* const names[] = {"CreateBus", "ExpandBus", "SplitBus", "SwapBus"};
    const QString type = action.type < 4 ? QLatin1String(names[action.type]) : QStringLiteral("unknown");
    return QStringLiteral("Action %1 (%2)").arg(index + 1).arg(type);
}

// Gives the first repeated id as text. No text can stand for "no duplicate" because even id 0
// gives "0".
QString DuplicateIn(const QList<uint32_t>& ids)
{
    QSet<uint32_t> seen;
    for (uint32_t id : ids) {
        if (seen.contains(id))
            return QString::number(id);
        seen.insert(id);
    }
    return QString();
}

} // namespace

SdfActionList::SdfActionList(const QList<uint32_t>& existingIds, const QString& fileName)
    : m_fileName(fileName), m_existingIds(existingIds)
{
}

SdfActionList::~SdfActionList() = default;

bool SdfActionList::FileExists() const
{
    return QFileInfo(m_fileName).isFile();
}

int SdfActionList::Load()
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return ErrorFile;
    const QByteArray content = file.readAll();
    file.close();
    // readAll also returns nothing when reading fails, so this covers a failed read as well as an
    // empty file.
    if (content.isEmpty())
        return ErrorFile;

    // The whole document is read before anything changes, so that a file
    // that is not well formed leaves the list as it was.
    std::vector<std::vector<std::unique_ptr<SdfAction>>> lists;
    QXmlStreamReader xml(content);
    int depth = 0;
    bool inList = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // The root element has depth 1, so lists count at depth 2 and actions at depth 3.
            // Elements nested elsewhere are passed over but still move depth.
            if (depth == 2 && xml.name() == QLatin1String("SdfActionList")) {
                lists.emplace_back();
                inList = true;
            } else if (depth == 3 && inList && xml.name() == QLatin1String("SdfAction")) {
                lists.back().push_back(ReadAction(xml.attributes()));
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // depth is still that of the element being closed, so the test has to come before the
            // decrement.
            if (depth == 2)
                inList = false;
            --depth;
        }
    }
    if (xml.hasError())
        return ErrorFile;

    for (auto& list : lists)
        Order(std::move(list));
    // Without a list Order has not run, and m_cycle and m_errors may still hold the outcome of an
    // earlier Load.
    if (lists.empty())
        return Ok;
    if (m_cycle)
        return ErrorCycle;
    return m_errors.isEmpty() ? Ok : ErrorRefused;
}

void SdfActionList::GetActions(QList<SdfAction*>& list) const
{
    for (const auto& child : m_root.children)
        list.append(child->action);
}

// Searches depth first below node, not node itself. Order calls it while the tree grows, so it
// finds what has been placed so far and gives null for the rest.
SdfActionList::Node* SdfActionList::Producer(Node* node, uint32_t id) const
{
    for (const auto& child : node->children) {
        if (child->action->destinationIds.contains(id))
            return child.get();
        if (Node* below = Producer(child.get(), id))
            return below;
    }
    return nullptr;
}

void SdfActionList::Order(std::vector<std::unique_ptr<SdfAction>> actions)
{
    // The nodes point into m_actions, so they go before the actions they point to are replaced.
    // Pointers handed out by GetActions earlier end here too.
    m_root.children.clear();
    m_errors.clear();
    m_cycle = false;
    m_actions = std::move(actions);
    m_rootIds = m_existingIds;

    // Refuse what cannot be ordered soundly: an unknown type, no sources, an
    // id given twice in one list, or a signal that two actions would produce.
    const int n = int(m_actions.size());
    std::vector<bool> usable(size_t(n), true);
    QHash<uint32_t, int> producerOf;
    for (int i = 0; i < n; ++i) {
        const SdfAction& a = *m_actions[size_t(i)];
        QString problem;
        if (a.type > SdfAction::SwapBus)
            problem = QStringLiteral("has an unknown type");
        else if (a.sourceIds.isEmpty())
            problem = QStringLiteral("has no source ids");
        else if (!DuplicateIn(a.sourceIds).isEmpty())
            problem = QStringLiteral("lists source id %1 twice").arg(DuplicateIn(a.sourceIds));
        else if (!DuplicateIn(a.destinationIds).isEmpty())
            problem = QStringLiteral("lists destination id %1 twice").arg(DuplicateIn(a.destinationIds));
        else {
            // An id that is also among the action's own sources is passed through, not produced,
            // so it does not clash with its real producer.
            for (uint32_t id : a.destinationIds) {
                if (producerOf.contains(id) && !a.sourceIds.contains(id)) {
                    problem = QStringLiteral("produces signal id %1, which action %2 produces already")
                                  .arg(id)
                                  .arg(producerOf.value(id) + 1);
                    break;
                }
            }
        }
        if (!problem.isEmpty()) {
            usable[size_t(i)] = false;
            m_errors.append(QStringLiteral("%1 %2.").arg(Describe(i, a), problem));
            continue;
        }
        // A refused action has left the loop above, so it never counts as a producer and a later
        // action may still produce the same id.
        for (uint32_t id : a.destinationIds) {
            if (!a.sourceIds.contains(id))
                producerOf.insert(id, i);
        }
    }

    // Producers before consumers (Kahn's algorithm); among actions that the
    // dependencies leave free, file order.
    std::vector<std::vector<int>> consumers(static_cast<size_t>(n));
    std::vector<int> pending(size_t(n), 0);
    for (int b = 0; b < n; ++b) {
        if (!usable[size_t(b)])
            continue;
        // A set, because several sources may come from one producer: a CreateBus of 11, 12 and 13,
        // all made by one ExpandBus, waits for one action, not three.
        QSet<int> producers;
        for (uint32_t id : m_actions[size_t(b)]->sourceIds) {
            const int a = producerOf.value(id, -1);
            if (a >= 0 && a != b && usable[size_t(a)])
                producers.insert(a);
        }
        for (int a : producers) {
            consumers[size_t(a)].push_back(b);
            ++pending[size_t(b)];
        }
    }
    // The smallest index comes out first. If action 1 needs a signal of action 3 and action 2 is
    // free, the order becomes 2, 3, 1.
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
    for (int i = 0; i < n; ++i) {
        if (usable[size_t(i)] && pending[size_t(i)] == 0)
            ready.push(i);
    }
    std::vector<int> sorted;
    while (!ready.empty()) {
        const int a = ready.top();
        ready.pop();
        sorted.push_back(a);
        for (int b : consumers[size_t(a)]) {
            if (--pending[size_t(b)] == 0)
                ready.push(b);
        }
    }
    QStringList cyclic;
    // The queue has run dry, so whatever still waits is part of a cycle or comes behind one.
    for (int i = 0; i < n; ++i) {
        if (usable[size_t(i)] && pending[size_t(i)] > 0)
            cyclic.append(QString::number(i + 1));
    }
    if (!cyclic.isEmpty()) {
        // Nothing is handed out: applying part of a list whose actions
        // depend on each other in a circle has no sound meaning.
        m_cycle = true;
        m_errors.prepend(
            QStringLiteral("Actions %1 depend on each other in a cycle.").arg(cyclic.join(", ")));
        return;
    }

    // Going through the actions in sorted order means that a producer that could be placed is
    // already in the tree when its consumers look for it.
    for (int i : sorted) {
        SdfAction* action = m_actions[size_t(i)].get();
        bool allExist = true;
        bool allProduced = true;
        uint32_t highest = 0;
        for (uint32_t id : action->sourceIds) {
            allExist = allExist && m_rootIds.contains(id);
            allProduced = allProduced && Producer(&m_root, id);
            highest = std::max(highest, id);
        }
        Node* parent = nullptr;
        // With sources 11 and 20 made by different actions, the node hangs under the producer of
        // 20.
        if (allProduced)
            parent = Producer(&m_root, highest);
        else if (allExist)
            parent = &m_root;
        if (!parent) {
            m_errors.append(
                QStringLiteral("%1 needs signals that neither exist nor are produced by another action.")
                    .arg(Describe(i, *action)));
            continue;
        }
        auto node = std::make_unique<Node>();
        node->action = action;
        parent->children.push_back(std::move(node));
    }
}
