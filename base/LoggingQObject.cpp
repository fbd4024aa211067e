#include "base/LoggingQObject.h"

#include <mutex>

LoggingQObject::LoggingQObject(QObject* parent) : QObject(parent)
{
    RegisterLogTypes();
    if (parent) {
        // String form on purpose: the parent may be any object that declares
        // the same signal, not only another LoggingQObject.
        connect(this, SIGNAL(Log(QString, VelLog::MessageType, bool)), parent,
                SIGNAL(Log(QString, VelLog::MessageType, bool)));
    }
}

void LoggingQObject::RegisterLogTypes()
{
    static std::once_flag once;
    std::call_once(once, [] { qRegisterMetaType<VelLog::MessageType>("VelLog::MessageType"); });
}
