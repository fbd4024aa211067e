#pragma once

#include "kcom/StatusSeverity.h"
#include "probesw/core/VelResStdMsg.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result of a probe-software operation: an ordered list of coded messages,
// created on the first append. A result is critical when one of its messages
// has severity StatusSeverity::Critical or more.
class VelResStd
{
public:
    VelResStd() = default;
    VelResStd(const VelResStd& other);
    VelResStd& operator=(const VelResStd& other);
    VelResStd(VelResStd&& other) noexcept = default;
    VelResStd& operator=(VelResStd&& other) noexcept = default;
    virtual ~VelResStd() = default;

    // Code 0 appends nothing.
    void AddMsg(const uint32_t& code, const std::string& text, const StatusSeverity& severity,
                const uint8_t& flag1 = 0, const uint8_t& flag2 = 0);
    // Uncoded message (code 0, flag1 0); always appended.
    void AddText(const std::string& text, const StatusSeverity& severity, const uint8_t& flag2 = 0);
    void AddMsgCopy(const VelResStdMsg& msg);

    // Copies the other's messages after ours and takes over its status flag.
    void Append(const VelResStd& other);
    // Copies the other's messages only when the other is critical; the flag stays.
    void AppendIfCritical(const VelResStd& other);
    void ClearMsgs();

    uint32_t MsgCount() const { return msgs_ ? static_cast<uint32_t>(msgs_->size()) : 0; }
    bool HasList() const { return msgs_ != nullptr; }
    bool HasCritical() const;
    // Null when the result holds no message list.
    const VelResStdMsg* LastMsg() const;
    // Throws std::out_of_range beyond the messages, also when there is no list.
    const VelResStdMsg& Msg(uint32_t index) const;

    uint8_t getStatus() const { return status_; }
    void setStatus(uint8_t status) { status_ = status; }

private:
    std::vector<VelResStdMsg>& List();

    std::unique_ptr<std::vector<VelResStdMsg>> msgs_;
    uint8_t status_ = 1;
};
