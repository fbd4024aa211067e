#include "sdf/export/CsvRowText.h"

#include "sdf/export/ExImFileIntfCsv.h"
#include "sdf/export/ExportRecord.h"

void CsvRowText::Append(uint64_t rowNumber, const std::vector<std::unique_ptr<ExportSignal>>& signalList,
                        std::string* out)
{
    const void* list = signalList.empty() ? nullptr : signalList.front().get();
    bool changed = !m_valid || list != m_list;
    m_list = list;
    for (const auto& signal : signalList)
        changed = changed || signal->changed;
    if (changed) {
        size_t size = 2;
        for (const auto& signal : signalList) {
            if (signal->changed) {
                signal->lastText.clear();
                ExImFileIntfCsv::FormatValue(signal->value.data(), signal->width, signal->radix,
                                             &signal->lastText);
                signal->changed = false;
            }
            size += signal->lastText.size() + 1;
        }
        m_tail.resize(size);
        char* p = &m_tail[0];
        *p++ = ',';
        bool first = true;
        for (const auto& signal : signalList) {
            if (!first)
                *p++ = ',';
            first = false;
            const std::string& text = signal->lastText;
            for (size_t k = 0; k < text.size(); ++k)
                p[k] = text[k];
            p += text.size();
        }
        *p++ = '\n';
        m_tail.resize(size_t(p - m_tail.data()));
        m_valid = true;
    }
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + rowNumber % 10);
        rowNumber /= 10;
    } while (rowNumber);
    const size_t start = out->size();
    out->resize(start + size_t(n) + m_tail.size());
    char* p = &(*out)[start];
    while (n)
        *p++ = digits[--n];
    for (size_t k = 0; k < m_tail.size(); ++k)
        p[k] = m_tail[k];
}
