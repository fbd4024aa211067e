#pragma once

#include "services/KsGrpcService.h"

class ResourceManagement;

// The service of each hardware-unit engine (capture ports 6001 to 7023).
class KsGrpcServiceHwUnit : public KsGrpcService
{
    Q_OBJECT
public:
    KsGrpcServiceHwUnit(int port, QObject* parent);

    void setResourceManagement(ResourceManagement* value) { resourceManagement = value; }
    ResourceManagement* getResourceManagement() const { return resourceManagement; }

private:
    ResourceManagement* resourceManagement = nullptr;
};
