#include "capture/CcContext.h"

CcContext::CcContext(quint32 captureUuid, QObject* parent) : QObject(parent), captureUuid(captureUuid) {}
