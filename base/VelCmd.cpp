#include "base/VelCmd.h"

#include <QSemaphore>

VelCmd::VelCmd(quint32 type, qint32 threadType) : type(type), threadType(threadType) {}

VelCmd::VelCmd(const VelCmd& other)
    : type(other.type), threadType(other.threadType), handled(other.handled), result(other.result),
      ownsResult(false), done(other.done)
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
    if (done) {
        done->release();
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
