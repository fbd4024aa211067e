#pragma once

#include "sdf/format/SdfFile.h"

// A sample-data file on the server's own disk.
class SdfFileLocal : public SdfFile
{
public:
    explicit SdfFileLocal(const QString& fileName = QString()) : SdfFile(fileName) {}
    SdfFile* Clone() const override { return new SdfFileLocal(*this); }
};
