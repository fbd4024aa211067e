#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One exported signal as the writers see it.
struct ExportSignal
{
    QString name;
    uint32_t width = 0;
    uint32_t widthInBytes = 0;
    int radix = 1;
    // The value last applied, lowest byte first.
    std::vector<uint8_t> value;
    bool changed = false;
    // The text last written for it in a CSV.
    std::string lastText;
};

// What an export hands its writer: where the file goes and the signals in
// export order.
struct ExportRecord
{
    int kind = 1;
    int format = 0; // 0 CSV, 1 CSV of changes, 2 VCD
    QString outputFolder;
    QString outputName;
    std::vector<std::unique_ptr<ExportSignal>> signalList;
};
