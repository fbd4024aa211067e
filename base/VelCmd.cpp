/*
 * Keeps the two things a command can share with its copies: a result, and the wait through which a
 * caller learns that the command has ended. Await must arm the wait before the command is handed
 * over or copied for the future to follow it. End then releases the caller.
 */
#include "base/VelCmd.h"

VelCmd::VelCmd(quint32 type, qint32 threadType) : type(type), threadType(threadType) {}

VelCmd::VelCmd(const VelCmd& other)
    : type(other.type), threadType(other.threadType), handled(other.handled), result(other.result),
      ownsResult(false), wait(other.wait), waiter(other.waiter)
{
}

VelCmd::VelCmd(const VelCmd& other, quint32 type, qint32 threadType)
    : type(type), threadType(threadType), handled(other.handled)
{
}

VelCmd::~VelCmd()
{
    if (result && ownsResult) {
        delete result;
        result = nullptr;
    }
    // Without End the wait is let go of: once no command holds it, the promise is broken,
    // which makes the caller's future ready all the same.
}

void VelCmd::Wait::Tell()
{
    // A second set_value on one promise would throw, and several copies may get here.
    std::call_once(told, [this] { ended.set_value(); });
}

std::future<void> VelCmd::Await(const void* by)
{
    wait = std::make_shared<Wait>();
    waiter = by;
    return wait->ended.get_future();
}

void VelCmd::DropWait()
{
    wait.reset();
    waiter = nullptr;
}

void VelCmd::End(std::unique_ptr<VelCmd> cmd)
{
    if (!cmd) {
        return;
    }
    // Taken out first so that the wait outlives the command: the caller resumes only after the
    // destructor has run.
    std::shared_ptr<Wait> ended = std::move(cmd->wait);
    cmd.reset();
    if (ended) {
        ended->Tell();
    }
}

void VelCmd::ToString(QString& text) const
{
    text += QString("type : 0x%1\n").arg(type, 8, 16, QChar('0'));
    text += QString("threadType : %1\n").arg(threadType);
    text += QString("handled : %1\n\n").arg(handled ? 1 : 0);
}

void VelCmd::AddResult(const VelRes& res)
{
    if (res.IsEmpty()) {
        return;
    }
    // A result already set, borrowed or owned, is appended to in place.
    if (!result) {
        result = new VelRes;
        ownsResult = true;
    }
    result->AppendErrors(res);
}

void VelCmd::setResult(VelRes* res)
{
    if (result && ownsResult && result != res) {
        delete result;
    }
    result = res;
    ownsResult = false;
}
