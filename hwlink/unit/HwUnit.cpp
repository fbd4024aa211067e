/*
 * Carries out register accesses by translating the command, sending it through the encoder and,
 * for a read, blocking until a reply, a refusal, a detach or the time-out. Two threads meet in the
 * wait object: the worker arms it and sleeps, while the delivering thread completes it and stores
 * the data or the failure under its lock. The encoder has a mutex of its own, released before the
 * wait begins, so DetachEncoder can still end a blocked read.
 */
#include "hwlink/unit/HwUnit.h"

#include "common/KsErrorCodes.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/msg/Hw2KcMmrAccess.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "kcom/KComAction.h"

namespace {
QString Hex8(quint32 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

QString Bool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

HwUnit::HwUnit(KComIntf* encoder, QObject* parent) : LoggingQObject(parent), encoder(encoder) {}

void HwUnit::MmrAccess(HwCmdMmrAccess* cmd)
{
    VelRes res;
    std::unique_ptr<KComCmd> kcom;
    const bool read = cmd->isRead();
    {
        // Held from the null check through Encode, so the encoder cannot be detached between the
        // two. A detach therefore comes either before, and the command fails here, or after, when
        // a read is already armed and can be ended.
        std::lock_guard<std::mutex> sending(encoderMutex);
        if (!encoder)
            res.AddError(KsErr::PciKComInterfaceNotFound);
        else if (!(kcom = Hw2KcMmrAccess().ToKComCmd(*cmd)))
            res.AddEntry(KsErr::RegAccessTargetMissing,
                         "The register access names neither probe nor IP registers.");
        if (!kcom) {
            cmd->AddResult(res);
            cmd->setHandled(true);
            return;
        }
        // Armed before sending: the reply may come back before Encode returns.
        if (read)
            wait.Arm(kcom->getSequenceNr());
        encoder->Encode(*kcom);
    }
    // Releases the program-wide KCom command lock before the wait.
    kcom.reset();

    // A write skips this block and counts as handled once it is sent; no acknowledgement is
    // awaited.
    if (read) {
        const HwReplyWait::Outcome outcome = wait.Wait(readTimeout);
        if (outcome == HwReplyWait::Outcome::TimedOut) {
            AddTimeoutError(cmd);
        } else if (outcome == HwReplyWait::Outcome::Refused) {
            VelRes res;
            res.AddEntry(failureCode, failureText, VelResEntry::Error);
            cmd->AddResult(res);
        } else {
            // Read without the wait's lock: Wait has disarmed, so no store runs again before the
            // next Arm.
            cmd->setData(replyData);
        }
    }
    cmd->setHandled(true);
}

void HwUnit::DetachEncoder()
{
    {
        std::lock_guard<std::mutex> sending(encoderMutex);
        encoder = nullptr;
    }
    // No reply comes from a probe that has gone: a read waiting for one ends now.
    wait.Complete(wait.Pending(), false, [this] {
        failureCode = KsErr::UsbDevNotFound;
        failureText = QStringLiteral("The probe was detached.");
    });
}

void HwUnit::AddTimeoutError(HwCmdMmrAccess* cmd) const
{
    // Each arg call fills the lowest-numbered marker left, so the missing %2 does no harm and %10,
    // though first in the text, takes the last argument. A limit of 10000 ms prints as 10, one of
    // 1500 ms as 1.5.
    const QString text =
        QString(
            "Hardware unit didn't reply within %10 seconds to follwoing MMR access:\n   address : 0x%1\n   "
            "write : %3\n   probeAccess : %4\n   ipAccess : %5\n   bank : 0x%6\n   index : 0x%7\n   type : "
            "0x%8\n   mode : 0x%9\n")
            .arg(Hex8(cmd->getAddress()))
            .arg(Bool(cmd->getWrite()))
            .arg(Bool(cmd->getProbeAccess()))
            .arg(Bool(cmd->getIpAccess()))
            .arg(Hex8(cmd->getBank()))
            .arg(Hex8(cmd->getIndex()))
            .arg(Hex8(cmd->getAccessType()))
            .arg(Hex8(cmd->getMode()))
            .arg(QString::number(readTimeout.count() / 1000.0));
    VelRes res;
    res.AddEntry(KsErr::HwUnitReplyTimeout, text, VelResEntry::Crititcal, true);
    cmd->AddResult(res);
}

bool HwUnit::Holds(const HwRouteKey& key) const
{
    // Zero is excluded because an idle unit also has 0 pending and would otherwise claim messages
    // that answer no command.
    return key.kind == HwRouteKey::Sequence && key.value != 0 && wait.Pending() == key.value;
}

void HwUnit::HwMsgHandler(HwMsg* msg)
{
    const quint32 pending = wait.Pending();
    if (pending == 0)
        return;
    if (msg->getSequenceNr() != pending) {
        // Another receiver's message; it stays for that one.
        emit Log(
            QString("HwUnit::HwMsgHandler - invalid sequence number.\nmessage type : 0x%1\nexpected : %2, "
                    "received : %3\nIgnoring error.")
                .arg(Hex8(static_cast<quint32>(msg->getType())))
                .arg(pending)
                .arg(msg->getSequenceNr()),
            VelLog::CriticalError);
        return;
    }
    if (const auto* status = dyn_cast<HwMsgGenericMsg>(msg)) {
        // The probe software tags status messages with a register access's sequence number only
        // when it refuses or fails the access, and then sends no reply; the severity (warning,
        // error or critical) is its code's, an unknown address being a warning.
        if (status->getMsgType() >= StatusSeverity::Warning &&
            status->getMsgType() <= StatusSeverity::Critical) {
            const quint32 code = status->getErrCode();
            const QString text = status->getMessage();
            wait.Complete(pending, false, [this, code, text] {
                failureCode = code;
                failureText = text;
            });
        }
        return;
    }
    const auto* access = dyn_cast<HwMsgMmrAccess>(msg);
    if (!access)
        return;
    const quint32 data = access->getData();
    // Complete compares the number again under its lock. If the read timed out since the check
    // above, it returns false and the message stays unhandled.
    if (wait.Complete(pending, true, [this, data] { replyData = data; }))
        msg->setHandled(true);
}
