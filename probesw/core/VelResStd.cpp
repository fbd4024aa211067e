/*
 * Keeps a result's messages in a vector behind a unique_ptr, which List() allocates when the first
 * message is added. The adding methods go through List(), while the reading ones have to cope with
 * a null pointer. Copying duplicates the vector, so two results never share messages.
 */
#include "probesw/core/VelResStd.h"

#include "probesw/core/ProbeStatus.h"

#include <stdexcept>

VelResStd::VelResStd(const VelResStd& other) : status_(other.status_)
{
    // An empty list is copied as no list, so HasList is false on the copy.
    if (other.msgs_ && !other.msgs_->empty())
        msgs_ = std::make_unique<std::vector<VelResStdMsg>>(*other.msgs_);
}

VelResStd& VelResStd::operator=(const VelResStd& other)
{
    if (this != &other) {
        msgs_.reset();
        if (other.msgs_ && !other.msgs_->empty())
            msgs_ = std::make_unique<std::vector<VelResStdMsg>>(*other.msgs_);
        status_ = other.status_;
    }
    return *this;
}

std::vector<VelResStdMsg>& VelResStd::List()
{
    if (!msgs_)
        msgs_ = std::make_unique<std::vector<VelResStdMsg>>();
    return *msgs_;
}

void VelResStd::AddMsg(const uint32_t& code, const std::string& text, const StatusSeverity& severity,
                       const uint8_t& flag1, const uint8_t& flag2)
{
    if (code == 0)
        return;
    List().emplace_back(code, text, severity, flag1, flag2);
}

void VelResStd::AddText(const std::string& text, const StatusSeverity& severity, const uint8_t& flag2)
{
    List().emplace_back(0u, text, severity, uint8_t{0}, flag2);
}

void VelResStd::AddMsgCopy(const VelResStdMsg& msg)
{
    List().push_back(msg);
}

void VelResStd::Append(const VelResStd& other)
{
    // Inserting a vector's own range into itself would invalidate the iterators being read, so a
    // copy is appended instead. The copy is another object, which ends the recursion after one
    // step.
    if (&other == this) {
        const VelResStd copy(other);
        Append(copy);
        return;
    }
    if (other.MsgCount() > 0) {
        auto& list = List();
        list.insert(list.end(), other.msgs_->begin(), other.msgs_->end());
    }
    // Taken over even when the other result has no messages.
    status_ = other.status_;
}

void VelResStd::AppendIfCritical(const VelResStd& other)
{
    if (!other.HasCritical())
        return;
    if (&other == this) {
        const VelResStd copy(other);
        AppendIfCritical(copy);
        return;
    }
    // HasCritical was true, so other.msgs_ cannot be null here.
    auto& list = List();
    list.insert(list.end(), other.msgs_->begin(), other.msgs_->end());
}

void VelResStd::ClearMsgs()
{
    msgs_.reset();
}

bool VelResStd::HasCritical() const
{
    if (!msgs_)
        return false;
    for (const auto& m : *msgs_)
        if (m.severity >= StatusSeverity::Critical)
            return true;
    return false;
}

const VelResStdMsg* VelResStd::LastMsg() const
{
    if (!msgs_ || msgs_->empty())
        return nullptr;
    return &msgs_->back();
}

const VelResStdMsg& VelResStd::Msg(uint32_t index) const
{
    // Without a vector there is no at() to throw, so the same exception type is raised by hand.
    if (!msgs_)
        throw std::out_of_range("VelResStd::Msg: result holds no messages");
    return msgs_->at(index);
}
