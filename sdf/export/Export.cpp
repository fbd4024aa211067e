/*
 * Defines the parts of the export base that need the complete writer type.
 */
#include "sdf/export/Export.h"

#include "sdf/export/ExImFileIntf.h"

Export::Export(QObject* parent) : QObject(parent) {}

Export::~Export() = default;

QString Export::GetOutputFileName() const
{
    return m_writer ? m_writer->FileName() : QString();
}
