#pragma once

#include <QObject>

class CaptureControl;

// One capture of a capture unit; its capture uuid is the capture unit's uuid.
class CcContext : public QObject
{
    Q_OBJECT
public:
    explicit CcContext(quint32 captureUuid, QObject* parent = nullptr);

    quint32 getCaptureUuid() const { return captureUuid; }
    CaptureControl* getOwner() const { return owner; }
    void setOwner(CaptureControl* value) { owner = value; }

private:
    quint32 captureUuid;
    CaptureControl* owner = nullptr;
};
