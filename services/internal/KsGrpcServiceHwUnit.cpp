#include "services/internal/KsGrpcServiceHwUnit.h"

KsGrpcServiceHwUnit::KsGrpcServiceHwUnit(int port, QObject* parent) : KsGrpcService(port, parent) {}
