/*
 * Keeps the joined value text of a CSV row current while formatting as little as possible. Update
 * is the entry point: it rebuilds the tail when the cached one does not belong to the given list,
 * and otherwise overwrites changed texts inside it. A text that changes length makes the offsets
 * behind it stale, so the tail is then joined again from every signal's lastText.
 */
#include "sdf/export/CsvRowText.h"

#include "sdf/export/ExImFileIntfCsv.h"
#include "sdf/export/ExportRecord.h"

#include <cstring>

namespace {

// A one-bit value in binary or hexadecimal: one digit.
bool OneDigit(const ExportSignal& signal)
{
    return signal.width == 1 && (signal.radix == 0 || signal.radix == 1);
}

void Format(ExportSignal& signal)
{
    if (OneDigit(signal)) {
        signal.lastText.assign(1, char('0' + (signal.value[0] & 1)));
    } else {
        signal.lastText.clear();
        ExImFileIntfCsv::FormatValue(signal.value.data(), signal.width, signal.radix, &signal.lastText);
    }
    signal.changed = false;
}

} // namespace

void CsvRowText::Join(const std::vector<std::unique_ptr<ExportSignal>>& signalList)
{
    // The texts "1" and "0f" give the tail ",1,0f\n" with m_at holding 1 and 3.
    m_tail.clear();
    m_tail.push_back(',');
    m_at.resize(signalList.size());
    for (size_t i = 0; i < signalList.size(); ++i) {
        if (i)
            m_tail.push_back(',');
        m_at[i] = m_tail.size();
        m_tail.append(signalList[i]->lastText);
    }
    m_tail.push_back('\n');
}

bool CsvRowText::Place(ExportSignal& signal, size_t i)
{
    if (OneDigit(signal) && signal.lastText.size() == 1) {
        const char digit = char('0' + (signal.value[0] & 1));
        signal.lastText[0] = digit;
        m_tail[m_at[i]] = digit;
        signal.changed = false;
        return true;
    }
    const size_t before = signal.lastText.size();
    Format(signal);
    if (signal.lastText.size() != before)
        return false;
    std::memcpy(&m_tail[m_at[i]], signal.lastText.data(), before);
    return true;
}

void CsvRowText::Update(const std::vector<std::unique_ptr<ExportSignal>>& signalList, const uint32_t* changed,
                        size_t count)
{
    // A list counts as the same one when its first signal's address and its size match; Reset
    // forces a rebuild regardless.
    const void* list = signalList.empty() ? nullptr : signalList.front().get();
    if (!m_valid || list != m_list || m_at.size() != signalList.size()) {
        for (const auto& signal : signalList) {
            if (signal->changed)
                Format(*signal);
        }
        Join(signalList);
        m_list = list;
        m_valid = true;
        return;
    }
    bool moved = false;
    if (changed) {
        // Place stands left of the || so that it still runs once moved is set. Later texts of
        // unchanged length fit their old slots, and Join then shifts everything.
        for (size_t k = 0; k < count; ++k)
            moved = !Place(*signalList[changed[k]], changed[k]) || moved;
    } else {
        for (size_t i = 0; i < signalList.size(); ++i) {
            if (signalList[i]->changed)
                moved = !Place(*signalList[i], i) || moved;
        }
    }
    if (moved)
        Join(signalList);
}
