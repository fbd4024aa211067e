#pragma once

#include "sdf/export/ExportSdf.h"

// The export the server uses: ExportSdf with its progress timer on.
class ExportSdfLocal : public ExportSdf
{
    Q_OBJECT

public:
    explicit ExportSdfLocal(QObject* parent = nullptr);

    // A CSV export of every sample formats pieces of this many rows on
    // several threads, each with a decoder of its own, and writes them in
    // order; 0 formats on the export's own thread.
    static void SetPieceRows(uint64_t rows);
    static uint64_t PieceRows();

protected:
    int ExportRun() override;

private:
    int Prepare(uint64_t first, uint64_t last, bool firstRange);
    void ExportChanges(uint64_t first, uint64_t last, uint64_t rowBase);
    void ExportEverySample(uint64_t first, uint64_t last);
    void ExportEverySampleInPieces(uint64_t first, uint64_t last);
    void ExportChangesInPieces(uint64_t first, uint64_t last, uint64_t rangeFirst, uint64_t rowBase);

    bool m_pieceFailed = false;
};
