#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ExportSignal;

// The text of CSV rows: the row number, then the value texts of the signals.
// Values are formatted only when their signal has changed; rows without a
// change repeat the joined texts of the row before after their own number.
class CsvRowText
{
public:
    void Reset() { m_valid = false; }
    void Append(uint64_t rowNumber, const std::vector<std::unique_ptr<ExportSignal>>& signalList,
                std::string* out);

private:
    std::string m_tail; // ",<text>,<text>...\n"
    bool m_valid = false;
    const void* m_list = nullptr; // the list the tail was built from
};
