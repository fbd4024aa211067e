/*
 * Destroying a node deletes everything in children, so the node owns them.
 */
#include "services/DirTreeNode.h"

DirTreeNode::~DirTreeNode()
{
    qDeleteAll(children);
}
