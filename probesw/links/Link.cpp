#include "probesw/links/Link.h"

XcvrChannel* Link::FindChannel(uint8_t) const
{
    return nullptr;
}
