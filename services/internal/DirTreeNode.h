/*
 * Holds the details of one file or directory and the list of its child nodes. A tree is built by
 * handing heap nodes to AddChild and freed by deleting its root.
 */
#pragma once

#include <QList>
#include <QString>

// One entry of a directory tree as DirInfo reports it. A node owns its children.
class DirTreeNode
{
public:
    enum Type
    {
        Unknown = 0,
        File = 1,
        Directory = 2
    };

    DirTreeNode() = default;
    ~DirTreeNode();
    // A copy would share the child pointers, and both destructors would delete them.
    DirTreeNode(const DirTreeNode&) = delete;
    DirTreeNode& operator=(const DirTreeNode&) = delete;

    // The node must come from new and be added only once, because the destructor deletes every
    // entry of the list.
    void AddChild(DirTreeNode* node) { children.append(node); }
    DirTreeNode* ChildAt(int index) const
    {
        // With 2 children, index 2 or -1 gives null.
        return index >= 0 && index < children.size() ? children.at(index) : nullptr;
    }
    int ChildCount() const { return children.size(); }

    qint32 getType() const { return type; }
    void setType(qint32 value) { type = value; }
    QString getAttributes() const { return attributes; }
    void setAttributes(const QString& value) { attributes = value; }
    qint64 getSize() const { return size; }
    void setSize(qint64 value) { size = value; }
    QString getDateTime() const { return dateTime; }
    void setDateTime(const QString& value) { dateTime = value; }
    QString getName() const { return name; }
    void setName(const QString& value) { name = value; }

private:
    qint32 type = Unknown;
    QString attributes; // "rwxr-x---": owner, group, others
    qint64 size = 0;
    QString dateTime; // "yyyy.MM.dd hh:mm:ss", local time
    QString name;
    QList<DirTreeNode*> children;
};
