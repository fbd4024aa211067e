#pragma once

#include "sdf/format/CfgFile.h"

// A configuration file on the server's own disk.
class CfgFileLocal : public CfgFile
{
public:
    using CfgFile::CfgFile;
    CfgFile* Copy() const override { return new CfgFileLocal(getFileName()); }
};
