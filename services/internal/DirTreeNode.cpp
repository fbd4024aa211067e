/*
 * Deletes a node's children, whose destructors delete theirs in turn.
 */
#include "services/internal/DirTreeNode.h"

DirTreeNode::~DirTreeNode()
{
    qDeleteAll(children);
}
