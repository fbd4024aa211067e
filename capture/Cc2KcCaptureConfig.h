#pragma once

#include "base/VelRes.h"
#include "hwlink/msg/HwCmd2KComCmd.h"

class CaptureUnitConfig;
class CcCmdSetCaptureConfig;

// The capture configuration document of a SetCaptureConfig request as the KCom capture
// configuration (KComCmd_CaptureConfig). The document element, of any name, carries the
// file-kind tag in its id attribute; its CaptureUnitConfig children fill the payload in
// document order. Every attribute is a signed 32-bit decimal number (anything else reads 0).
//
// A configuration that cannot be sent yields no command: a document that is not well-formed
// or lacks the tag, a signal term wider than a comparison may be or with a negative offset,
// and a server record whose probes do not fit a sample row. Each problem is a 0x90050001
// entry.
class Cc2KcCaptureConfig : public HwCmd2KComCmd
{
public:
    static const char* const kFileKind;

    // Fills the payload from the command's document (its uuid and link id from the command
    // first) and checks it and the command's server record.
    static VelRes Read(const CcCmdSetCaptureConfig& cmd, CaptureUnitConfig& payload);
    static VelRes Check(const CcCmdSetCaptureConfig& cmd);

    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;
};

// A capture start or stop (CcCmdCaptureStartStop) as the KCom capture run: action 1 for a
// start, else 2 for a forced start, else 3 for a stop (0 with none of them), synchronous, with
// the capture units in the request's order. None when the request names more capture units
// than one command carries.
class Cc2KcCaptureStartStop : public HwCmd2KComCmd
{
public:
    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;
};
