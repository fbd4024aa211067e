#pragma once

#include "base/VelRes.h"

#include <QList>
#include <QMap>

class QDomElement;
class QXmlStreamWriter;

// The binding of a logical unit to a unit link, with its capture units: index (the position a
// client names) to capture-unit uuid (the handle everything else uses), in ascending index
// order.
class RmLogicLink
{
public:
    quint32 getUnitLink() const { return unitLink; }
    void setUnitLink(quint32 value) { unitLink = value; }

    // 0x8003000E when the index is mapped already; the map is then unchanged.
    VelRes AddCaptureUnit(quint32 index, quint32 uuid);
    // 0 with 0x8003000E when the index is not mapped.
    VelResV<quint32> GetCaptureUnitUuid(quint32 index) const;
    // 0 when the index is not mapped.
    quint32 getCaptureUnitUuid(quint32 index) const { return captureUnits.value(index, 0); }
    int getNrOfCaptureUnits() const { return captureUnits.size(); }
    QList<quint32> getCaptureUnitUuids() const { return captureUnits.values(); }
    const QMap<quint32, quint32>& getCaptureUnits() const { return captureUnits; }
    // Looks at every mapped uuid, so a map with gaps in its indexes answers right.
    bool HasCaptureUnit(quint32 uuid) const;

    // From the LogicUnit element: every LogicLink child, a later "unitLink" replacing an
    // earlier one and a repeated index overwriting the earlier uuid.
    void ReadXml(const QDomElement& logicUnitElement);
    void WriteXml(QXmlStreamWriter& writer) const;

private:
    quint32 unitLink = 0;
    QMap<quint32, quint32> captureUnits;
};
