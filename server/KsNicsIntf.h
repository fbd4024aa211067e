#pragma once

#include "base/VelRes.h"

#include <QHostAddress>
#include <QList>
#include <QString>

class KsCfgNic;

// The server's role for its network interfaces; played by the configuration, which holds them.
class KsNicsIntf
{
public:
    virtual ~KsNicsIntf() = default;

    virtual QList<KsCfgNic*>* GetNicList() = 0;
    virtual VelRes ChangeNicAddress(const QString& nicName, const QHostAddress& address,
                                    const QHostAddress& subnet, const QHostAddress& gateway,
                                    qint32 delay) = 0;
};
