#pragma once

#include "sdf/bus/SdfAction.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Reads an action-list file and orders its bus actions by what they produce
// and consume:
//
//   <AnyRoot>
//     <SdfActionList>
//       <SdfAction Type="CreateBus" SrcIds="3,4,5" DstId="10"/>
//       <SdfAction Type="ExpandBus" SrcId="10" DstIds="11,12,13"/>
//     </SdfActionList>
//   </AnyRoot>
//
// Only the last SdfActionList element counts. An action goes after every
// action that produces one of its sources; an action whose sources all
// exist hangs at the top level, one that needs another action's signals
// hangs under the producer of its highest source id. GetActions hands out
// the top-level actions in that order.
class SdfActionList
{
public:
    enum Result
    {
        Ok = 0,
        ErrorFile = -1,    // missing, unreadable or not well-formed XML
        ErrorCycle = -2,   // actions that need each other's signals; none is handed out
        ErrorRefused = -3, // some actions were refused (see Errors()); the others are ordered
    };

    SdfActionList(const QList<uint32_t>& existingIds, const QString& fileName);
    ~SdfActionList();
    SdfActionList(const SdfActionList&) = delete;
    SdfActionList& operator=(const SdfActionList&) = delete;

    bool FileExists() const;
    int Load();
    // Appends the ordered top-level actions; they stay valid while the list lives.
    void GetActions(QList<SdfAction*>& list) const;
    // One text per refused action or cycle of the last Load.
    QStringList Errors() const { return m_errors; }

private:
    struct Node
    {
        SdfAction* action = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    void Order(std::vector<std::unique_ptr<SdfAction>> actions);
    Node* Producer(Node* node, uint32_t id) const;

    QString m_fileName;
    QList<uint32_t> m_existingIds;
    Node m_root;
    QList<uint32_t> m_rootIds;
    std::vector<std::unique_ptr<SdfAction>> m_actions;
    QStringList m_errors;
    bool m_cycle = false;
};
