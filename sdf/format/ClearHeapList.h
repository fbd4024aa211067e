#pragma once

#include <QList>

#include <cstdlib>

// Releases a heap list of malloc'ed blocks: frees every element, empties the
// list, deletes it and clears the caller's pointer.
template <typename T> void ClearHeapList(QList<T*>*& list)
{
    if (!list)
        return;
    for (T* element : *list)
        std::free(element);
    list->clear();
    delete list;
    list = nullptr;
}
