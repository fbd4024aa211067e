#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ExportSignal;

// The text of CSV rows after the row number: the value texts of the signals.
// Values are formatted only when their signal has changed; rows without a
// change repeat the joined texts of the row before after their own number.
// A changed text of the length it had takes its place in those joined texts
// as it is.
class CsvRowText
{
public:
    void Reset() { m_valid = false; }
    // Formats the changed signals; Tail() is then the row after its number.
    // changed, when given, names every signal whose flag is set, in order.
    void Update(const std::vector<std::unique_ptr<ExportSignal>>& signalList,
                const uint32_t* changed = nullptr, size_t count = 0);
    const std::string& Tail() const { return m_tail; }

private:
    // Formats signal i, which changed, in its place; false when its text has
    // another length now.
    bool Place(ExportSignal& signal, size_t i);
    // Joins the texts anew and notes where each lies.
    void Join(const std::vector<std::unique_ptr<ExportSignal>>& signalList);

    std::string m_tail;       // ",<text>,<text>...\n"
    std::vector<size_t> m_at; // per signal: where its text lies in m_tail
    bool m_valid = false;
    const void* m_list = nullptr; // the list the tail was built from
};
