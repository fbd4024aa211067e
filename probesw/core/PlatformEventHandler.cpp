#include "probesw/core/PlatformEventHandler.h"

void PlatformEventHandler::TakeEvents(EventQueue& queue)
{
    while (!queue.Empty())
        queue_.Push(queue.PopFront());
}
