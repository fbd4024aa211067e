/*
 * Passes on the writer's file name, or an empty string without a writer.
 */
#include "sdf/Export.h"

#include "sdf/ExImFileIntf.h"

Export::Export(QObject* parent) : QObject(parent) {}

Export::~Export() = default;

QString Export::GetOutputFileName() const
{
    return m_writer ? m_writer->FileName() : QString();
}
