#pragma once

#include "probesw/core/MboxMsg.h"

#include <list>
#include <memory>

// A host-mailbox message or segment: first starts a message, last ends one.
class HostMboxMsg : public MboxMsg
{
public:
    bool getFirst() const { return first_; }
    void setFirst(bool first) { first_ = first; }
    bool getLast() const { return last_; }
    void setLast(bool last) { last_ = last; }

private:
    bool first_ = false;
    bool last_ = false;
};

// Host-mailbox messages the main loop has taken in and not yet handled,
// oldest first.
using HostRxList = std::list<std::unique_ptr<HostMboxMsg>>;
