#pragma once

#include "sdf/ExportSdf.h"

// The export the server uses: ExportSdf with its progress timer on.
class ExportSdfLocal : public ExportSdf
{
    Q_OBJECT

public:
    explicit ExportSdfLocal(QObject* parent = nullptr);

protected:
    int ExportRun() override;

private:
    int Prepare(uint64_t first, uint64_t last, bool firstRange);
    void ExportChanges(uint64_t first, uint64_t last, uint64_t rowBase);
    void ExportEverySample(uint64_t first, uint64_t last);
};
