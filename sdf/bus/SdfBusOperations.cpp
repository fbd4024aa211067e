/*
 * Adds new signals to a finished sample-data file by appending rows computed from signals it
 * already holds. CreateBus, ExpandBus and SwapBus each build an operation and pass it to Run,
 * which opens its own view of the file, lets Prepare check the request and fill the signal table,
 * and then lets Copy send rows through a RowBatcher to the encoder. Before the encoder opens the
 * file, Run records the old size and header in a journal. If a later step fails, it puts the file
 * back from them. Meanwhile a second thread turns the shared copy position into a percentage.
 */
#include "sdf/bus/SdfBusOperations.h"

#include "base/VelDurable.h"
#include "base/VelWorker.h"
#include "sdf/bus/SdfAppendJournal.h"
#include "sdf/bus/SdfFileLock.h"
#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Rows held back before the encoder gets them. The batch buffer takes this many times the row
// width, so 256 KiB for rows of 4 bytes.
constexpr uint32_t kBatchRows = 65536;
// Entries read ahead per source. A CreateBus holds one such buffer for each of its sources, so
// memory grows with the width of the new bus.
constexpr uint32_t kCursorEntries = 65536;

// Rewrites the caller's progress byte every 100 ms from the copy position, on
// a thread of its own ("SdfBusProgress"), until Stop.
class ProgressMonitor : public VelWorker
{
public:
    ProgressMonitor(std::atomic<int8_t>* progress, const std::atomic<uint64_t>* position,
                    uint64_t sampleCount)
        : VelWorker(QStringLiteral("SdfBusProgress")), m_progress(progress), m_position(position),
          m_sampleCount(sampleCount)
    {
        // Without a progress byte there is nothing to write to, so no thread is started.
        if (!progress)
            return;
        Start();
        Open();
    }
    // The thread has to end before the base destructor runs, because Work belongs to this class
    // and uses its members.
    ~ProgressMonitor() override { Stop(); }

protected:
    void Work() override
    {
        while (Pause(std::chrono::milliseconds(100))) {
            // Position 500 of 2000 gives 25. The limit of 100 also keeps the value within int8_t,
            // and a sample count of 0 gives 0 instead of a division by zero.
            const uint64_t percent =
                m_sampleCount ? std::min<uint64_t>(100, m_position->load() * 100 / m_sampleCount) : 0;
            m_progress->store(int8_t(percent));
        }
    }

private:
    std::atomic<int8_t>* m_progress;
    const std::atomic<uint64_t>* m_position;
    uint64_t m_sampleCount;
};

// Gathers rows with their sample numbers and hands them to the encoder in
// batches.
class RowBatcher
{
public:
    RowBatcher(SignalDataBaseEncoderForSamples* encoder, uint32_t rowWidth)
        : m_encoder(encoder), m_rowWidth(rowWidth), m_rows(size_t(kBatchRows) * rowWidth),
          m_samples(kBatchRows)
    {
    }

    // The row is copied, so the caller may reuse its buffer at once. A result other than 0 comes
    // from the encoder, and can appear only on the call that fills the batch.
    int Add(uint64_t sample, const uint8_t* row)
    {
        std::memcpy(m_rows.data() + size_t(m_count) * m_rowWidth, row, m_rowWidth);
        m_samples[m_count] = sample;
        return ++m_count == kBatchRows ? Hand() : 0;
    }

    // Has to be called once more after the last Add, or up to 65535 rows would stay behind. An
    // empty batch does not reach the encoder, and the count goes back to 0 even when the encoder
    // refuses the rows.
    int Hand()
    {
        int result = 0;
        if (m_count)
            result = m_encoder->AddSamplesWithTimestamps(m_rows.data(), m_samples.data(), m_count);
        m_count = 0;
        return result;
    }

private:
    SignalDataBaseEncoderForSamples* m_encoder;
    uint32_t m_rowWidth;
    std::vector<uint8_t> m_rows;
    std::vector<uint64_t> m_samples;
    uint32_t m_count = 0;
};

// Ids 3, 7 and 5 give 8, and a file without signals gives 1. The id 0 is not used for a signal
// here because callers pass it to ask for a free id.
uint32_t NextFreeId(const SignalDataBaseDecoder& view)
{
    uint32_t highest = 0;
    for (uint32_t id : view.SignalIds())
        highest = std::max(highest, id);
    return highest + 1;
}

} // namespace

// One operation over a fresh view of the file: checks and builds its signal
// table first, then copies rows into the encoder.
class SdfBusOperations::Operation
{
public:
    virtual ~Operation() = default;
    // Fills the table and the row width; a non-empty text refuses the
    // operation before the file is touched.
    virtual QString Prepare(SignalDataBaseDecoder& view) = 0;
    // 0, or -1 with a text.
    virtual int Copy(SignalDataBaseDecoder& view, RowBatcher& rows, QString* error) = 0;

    // The encoder gets a pointer to this table, so the operation has to outlive the encoder that
    // Run creates.
    SampleSignalMap table;
    uint32_t rowWidth = 0;
    // Written by Copy on the calling thread and read by the progress thread, hence atomic.
    std::atomic<uint64_t> position{0};
    std::atomic<int8_t>* progress = nullptr;
};

// Joins several signals into one bus, with the source at index i as bit i. Copy merges the sources
// by sample number and writes one row for each sample at which at least one of them has a stored
// value.
class SdfBusOperations::CreateBus4 : public Operation
{
public:
    CreateBus4(const QList<uint32_t>& sourceIds, uint32_t* newId) : m_sourceIds(sourceIds), m_newId(newId) {}

    QString Prepare(SignalDataBaseDecoder& view) override
    {
        if (m_sourceIds.isEmpty())
            return QStringLiteral("No source signals were given for the new bus.");
        QSet<uint32_t> seen;
        for (uint32_t id : m_sourceIds) {
            if (!view.FindSignal(id))
                return QStringLiteral("Signal id %1 is not defined in the file.").arg(id);
            if (seen.contains(id))
                return QStringLiteral("Signal id %1 is listed twice among the sources.").arg(id);
            seen.insert(id);
        }
        // Writes to the copy held by SdfBusOperations::CreateBus, which passes the id on to its
        // caller only after success.
        if (*m_newId == 0)
            *m_newId = NextFreeId(view);
        else if (view.FindSignal(*m_newId))
            return QStringLiteral("Signal id %1 exists already in the file.").arg(*m_newId);

        const uint32_t width = uint32_t(m_sourceIds.size());
        SampleSignal bus;
        bus.setKind(Sdf::KindComposedBus);
        bus.setId(*m_newId);
        bus.setName(
            QStringLiteral("%1[%2..0]").arg(view.FindSignal(m_sourceIds.first())->name).arg(width - 1));
        bus.SetWidth(width);
        for (uint32_t id : m_sourceIds)
            bus.AddMemberId(id);
        table.Insert(bus);
        // Rounded up to whole bytes: 8 sources take 1 byte, 9 take 2.
        rowWidth = (width + 7) / 8;
        return QString();
    }

    int Copy(SignalDataBaseDecoder& view, RowBatcher& rows, QString* error) override
    {
        // Cursors are held by pointer so that those in active stay valid while owned grows. A
        // source without values never becomes active, and its bit stays 0.
        std::vector<std::unique_ptr<Cursor>> owned;
        std::vector<Cursor*> active;
        for (int i = 0; i < m_sourceIds.size(); ++i) {
            owned.push_back(std::make_unique<Cursor>(m_sourceIds[i], uint32_t(i)));
            if (owned.back()->Fill(view, 0))
                active.push_back(owned.back().get());
        }
        // Lives across rows, so a source with no value at a sample keeps its last bit. If bit 0
        // has 1 at sample 0 and 0 at sample 5, and bit 1 has 1 at sample 3, the rows are 1 at
        // sample 0, 3 at sample 3 and 2 at sample 5.
        std::vector<uint8_t> bus(rowWidth, 0);
        while (!active.empty()) {
            // position is one past the last row written. With sources in ascending sample order no
            // cursor stands before it, so a cursor exactly there already has the smallest sample
            // and the search can stop. Otherwise the minimum over all cursors is taken.
            const uint64_t here = position.load();
            uint64_t next = UINT64_MAX;
            for (Cursor* c : active) {
                const uint64_t s = c->Current().sample;
                if (s == here) {
                    next = s;
                    break;
                }
                next = std::min(next, s);
            }
            for (auto it = active.begin(); it != active.end();) {
                Cursor* c = *it;
                // A copy, not a reference: Fill below clears the buffer the entry came from, and
                // its sample and last flag are still needed then.
                const Cursor::Entry entry = c->Current();
                if (entry.sample != next) {
                    ++it;
                    continue;
                }
                uint8_t& byte = bus[c->bit / 8];
                const uint8_t mask = uint8_t(1u << (c->bit % 8));
                byte = entry.value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
                // A used-up buffer is filled again from the next sample, unless its last entry was
                // marked as the end of the source. A cursor with nothing left drops out of the
                // merge.
                bool keep = c->Advance();
                if (!keep && !entry.last)
                    keep = c->Fill(view, entry.sample + 1);
                it = keep ? it + 1 : active.erase(it);
            }
            if (rows.Add(next, bus.data()) != 0) {
                *error = QStringLiteral("The encoder refused the rows of the new bus.");
                return -1;
            }
            position = next + 1;
        }
        return 0;
    }

private:
    // Reads ahead through one source so that the merge does not call the
    // reader per sample.
    struct Cursor
    {
        struct Entry
        {
            uint64_t sample;
            uint8_t value;
            bool last;
        };
        Cursor(uint32_t id, uint32_t bit) : id(id), bit(bit) { entries.reserve(kCursorEntries); }

        // From the first stored value at or after from; false when none.
        bool Fill(SignalDataBaseDecoder& view, uint64_t from)
        {
            // The cursors share one view, so each refill positions it anew and reads its whole
            // batch before another cursor uses it.
            entries.clear();
            read = 0;
            ValueRequest request;
            request.signalId = id;
            request.sample = from;
            SignalValue* v = view.ValueAt(request);
            // Drops values before from, so that a refill cannot bring back a sample that was
            // already merged.
            while (v && v->Sample() < from)
                v = view.Next();
            while (v && entries.size() < kCursorEntries) {
                entries.push_back(Entry{v->Sample(), v->Value()[0], false});
                v = view.Next();
            }
            // The reader ran out before or just as the buffer became full, so Copy can skip
            // another refill. A read failure also ends the values here; Run asks for that after
            // Copy.
            if (!v && !entries.empty())
                entries.back().last = true;
            return !entries.empty();
        }
        const Entry& Current() const { return entries[read]; }
        // false when the buffer is used up.
        bool Advance() { return ++read < entries.size(); }

        uint32_t id;
        uint32_t bit;
        std::vector<Entry> entries;
        size_t read = 0;
    };

    QList<uint32_t> m_sourceIds;
    uint32_t* m_newId;
};

// Derives signals from one bus: its single bits, or the same bus with its bit order reversed. A
// non-null m_newIds selects the expansion, and otherwise m_newId must point to the id of the
// reversed bus.
class SdfBusOperations::ExpandOrSwap : public Operation
{
public:
    ExpandOrSwap(uint32_t busId, QList<uint32_t>* newIds, uint32_t* newId)
        : m_busId(busId), m_newIds(newIds), m_newId(newId)
    {
    }

    QString Prepare(SignalDataBaseDecoder& view) override
    {
        const SignalDefinition* source = view.FindSignal(m_busId);
        if (!source)
            return QStringLiteral("Signal id %1 is not defined in the file.").arg(m_busId);
        // A source without values would leave definitions without blocks,
        // which no reader accepts: refuse it before anything is written.
        ValueRequest request;
        request.signalId = m_busId;
        if (!view.ValueAt(request))
            return QStringLiteral("Signal id %1 has no stored values.").arg(m_busId);
        m_width = source->width;
        rowWidth = source->widthInBytes;

        if (m_newIds)
            return PrepareExpand(view, *source);
        if (*m_newId == 0)
            *m_newId = NextFreeId(view);
        else if (view.FindSignal(*m_newId))
            return QStringLiteral("Signal id %1 exists already in the file.").arg(*m_newId);
        SampleSignal swapped;
        // Reversing a bus that is already reversed gives the plain order again, so the flag is
        // toggled and not just set.
        swapped.setKind((source->kind & Sdf::KindReversed) ? Sdf::KindSwappedBus
                                                           : (Sdf::KindSwappedBus | Sdf::KindReversed));
        swapped.setId(*m_newId);
        swapped.setName(source->name);
        swapped.SetWidth(m_width);
        swapped.setRelatedId(m_busId);
        table.Insert(swapped);
        return QString();
    }

    // An expansion copies the bus rows unchanged, since each new signal finds its bit through the
    // offset in the table. A swap builds a reversed row first.
    int Copy(SignalDataBaseDecoder& view, RowBatcher& rows, QString* error) override
    {
        ValueRequest request;
        request.signalId = m_busId;
        std::vector<uint8_t> reversed(rowWidth);
        for (SignalValue* v = view.ValueAt(request); v; v = view.Next()) {
            const uint8_t* row = v->Value();
            if (!m_newIds) {
                // Only set bits are written below, so the previous row has to be wiped first. The
                // unused high bits of the last byte stay 0 as well.
                std::fill(reversed.begin(), reversed.end(), 0);
                for (uint32_t k = 0; k < m_width; ++k) {
                    // With a width of 10, bit 0 of the result comes from bit 9 of the row. A row
                    // with only bit 0 set therefore becomes one with only bit 9 set, which is 0x02
                    // in byte 1.
                    const uint32_t from = m_width - 1 - k;
                    if (row[from / 8] & (1u << (from % 8)))
                        reversed[k / 8] |= uint8_t(1u << (k % 8));
                }
                row = reversed.data();
            }
            if (rows.Add(v->Sample(), row) != 0) {
                *error = QStringLiteral("The encoder refused the rows of signal %1.").arg(m_busId);
                return -1;
            }
            position = v->Sample();
        }
        return 0;
    }

private:
    QString PrepareExpand(SignalDataBaseDecoder& view, const SignalDefinition& source)
    {
        // A list that does not fit the width is replaced as a whole, not filled up: three ids for
        // a bus of 4 bits, in a file whose highest id is 20, become 21 to 24.
        if (m_newIds->isEmpty() || uint32_t(m_newIds->size()) != m_width) {
            m_newIds->clear();
            const uint32_t first = NextFreeId(view);
            for (uint32_t i = 0; i < m_width; ++i)
                m_newIds->append(first + i);
        }
        // An append cannot take the bus out of the file, so no bit can take its place.
        if (m_newIds->contains(m_busId))
            return QStringLiteral(
                       "Signal id %1 is the bus being expanded: none of its bits can take that id.")
                .arg(m_busId);
        QSet<uint32_t> seen;
        for (uint32_t id : *m_newIds) {
            if (seen.contains(id))
                return QStringLiteral("Signal id %1 is given twice for the new bits.").arg(id);
            if (view.FindSignal(id))
                return QStringLiteral("Signal id %1 exists already in the file.").arg(id);
            seen.insert(id);
        }
        // The id at index i belongs to bit i, counted from the lowest bit of the row.
        for (uint32_t i = 0; i < m_width; ++i) {
            SampleSignal bit;
            bit.setKind(Sdf::KindExpandedBit);
            bit.setId(m_newIds->at(int(i)));
            bit.setName(QStringLiteral("%1[%2]").arg(source.name).arg(i));
            bit.SetWidth(1);
            bit.SetBitOffset(i);
            bit.setRelatedId(m_busId);
            table.Insert(bit);
        }
        return QString();
    }

    uint32_t m_busId;
    QList<uint32_t>* m_newIds; // ExpandBus
    uint32_t* m_newId;         // SwapBus
    uint32_t m_width = 0;
};

SdfBusOperations::SdfBusOperations(SignalDataBaseDecoder* decoder) : m_decoder(decoder) {}

SdfBusOperations::~SdfBusOperations() = default;

int SdfBusOperations::CreateBus(const QList<uint32_t>& sourceIds, uint32_t* newId,
                                std::atomic<int8_t>* progress)
{
    // Works on a copy, so a failed operation leaves the caller's id as it was. A null newId counts
    // as 0 and lets Prepare choose.
    uint32_t id = newId ? *newId : 0;
    CreateBus4 operation(sourceIds, &id);
    operation.progress = progress;
    const int result = Run(operation);
    if (result == 0 && newId)
        *newId = id;
    return result;
}

int SdfBusOperations::ExpandBus(uint32_t busId, QList<uint32_t>* newIds, std::atomic<int8_t>* progress)
{
    QList<uint32_t> ids = newIds ? *newIds : QList<uint32_t>();
    // The address of the local list is passed even when the caller gave none, because a null list
    // would select the swap.
    ExpandOrSwap operation(busId, &ids, nullptr);
    operation.progress = progress;
    const int result = Run(operation);
    if (result == 0 && newIds)
        *newIds = ids;
    return result;
}

int SdfBusOperations::SwapBus(uint32_t busId, uint32_t* newId, std::atomic<int8_t>* progress)
{
    uint32_t id = newId ? *newId : 0;
    // The null list selects the swap in ExpandOrSwap.
    ExpandOrSwap operation(busId, nullptr, &id);
    operation.progress = progress;
    const int result = Run(operation);
    if (result == 0 && newId)
        *newId = id;
    return result;
}

int SdfBusOperations::Fail(const QString& text)
{
    m_lastError = text;
    return -1;
}

// The order matters: whatever can refuse the request comes before the encoder opens the file, and
// the journal record is on disk before that too. After that point a failure is collected in result
// and error instead of returned at once, so that the encoder is closed and the file restored in
// one place.
int SdfBusOperations::Run(Operation& operation)
{
    m_lastError.clear();
    const QString fileName = m_decoder ? m_decoder->FileName() : QString();
    if (fileName.isEmpty())
        return Fail(QStringLiteral("No sample-data file is open."));

    // Declared first and so released last, after the journal's destructor has dropped its record.
    SdfFileLock lock(fileName);
    SignalDataBaseDecoder view;
    const int opened = view.Open(SdfFileLocal(fileName));
    if (opened != 0)
        return Fail(
            QStringLiteral("The sample-data file %1 cannot be read (code %2).").arg(fileName).arg(opened));
    const QString refused = operation.Prepare(view);
    if (!refused.isEmpty())
        return Fail(refused);
    // The link to the new index section is written at the end of the present header, so it has to
    // fit between there and the end of the header area.
    const uint64_t headerEnd = view.HeaderEnd();
    if (headerEnd + LinkRecordRoom > uint64_t(Sdf::HeaderAreaSize))
        return Fail(QStringLiteral("The header of %1 has no room for another index section.").arg(fileName));

    // What an append changes: the header area and the end of the file.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("The sample-data file %1 cannot be opened.").arg(fileName));
    // Size and header have to be read before the encoder opens the file for appending, because the
    // restore below relies on them. A header read short makes the journal refuse the record, and
    // the operation then ends with the file unchanged.
    const qint64 originalSize = file.size();
    const QByteArray originalHeader = file.read(Sdf::HeaderAreaSize);
    file.close();
    // Kept until the append has ended or has been undone; without it a file that the
    // program's end cut off in the middle would stay marked incomplete for good.
    SdfAppendJournal journal(fileName, originalSize, originalHeader);
    if (!journal.IsKept())
        return Fail(QStringLiteral("The sample-data file %1 was not changed: the record that lets an "
                                   "interrupted change be undone cannot be written to %2.")
                        .arg(fileName, SdfAppendJournal::Folder()));

    m_encoder = std::make_unique<SignalDataBaseEncoderForSamples>();
    m_encoder->SetFileName(fileName);
    m_encoder->SetRowWidth(operation.rowWidth);
    m_encoder->SetTimestampedRows(true);
    m_encoder->SetSignalMap(&operation.table);
    m_encoder->SetTimestampSource(nullptr);

    QString error;
    int result = m_encoder->Open(true);
    if (result != 0) {
        error = QStringLiteral("The sample-data file %1 cannot be opened for appending.").arg(fileName);
    } else {
        ProgressMonitor monitor(operation.progress, &operation.position, view.Info().rowCount);
        RowBatcher rows(m_encoder.get(), operation.rowWidth);
        result = operation.Copy(view, rows, &error);
        // To Copy a failed read looks like the end of the values, so a result of 0 alone does not
        // show that all rows were seen.
        if (result == 0 && view.ReadFailed()) {
            result = -1;
            error = QStringLiteral(
                        "The sample-data file %1 could not be read: it was cut short or failed meanwhile.")
                        .arg(fileName);
        }
        // The last batch is rarely full, so what is left in it has to be handed over here. After
        // an error it is left out, as the file will be restored anyway.
        if (result == 0 && rows.Hand() != 0) {
            result = -1;
            error = QStringLiteral("The encoder refused the last rows.");
        }
        monitor.Stop();
        m_encoder->Flush();
    }

    SdfCloseOptions options;
    options.Clear();
    options.SetIndex(true);
    options.SetIndexLink(true);
    options.SetLinkPosition(uint32_t(headerEnd));
    // Runs after a failure too, so that the encoder has let go of the file before it is checked or
    // restored. An error found earlier keeps its own text, as it is nearer to the cause.
    const int closed = m_encoder->Finish(options);
    m_encoder.reset();
    if (result == 0 && closed != 0) {
        result = -1;
        error = QStringLiteral("The new signals could not be written to %1.").arg(fileName);
    }
    if (result == 0) {
        // A new decoder reads the file from the disk, so an append that cannot be opened again
        // counts as failed and is undone below.
        SignalDataBaseDecoder check;
        if (check.Open(SdfFileLocal(fileName)) != 0) {
            result = -1;
            error = QStringLiteral("%1 did not read back after the new signals were added.").arg(fileName);
        }
    }
    if (result != 0) {
        // On the disk before the record goes: a machine lost meanwhile would otherwise leave
        // the appended file, or half of the undo, with nothing left to put it back.
        QFile restore(fileName);
        // Cutting the file to its old size removes the appended part, and writing from position 0
        // puts the old header back together with its state byte.
        if (!restore.open(QIODevice::ReadWrite) || !restore.resize(originalSize) ||
            restore.write(originalHeader) != originalHeader.size() || !restore.flush() ||
            !VelDurable::SyncData(restore.handle())) {
            error += QStringLiteral(" The file could not be put back as it was.");
            // The record stays on disk, so that SdfAppendJournal::RecoverAll can try the restore
            // again.
            journal.Keep();
        }
        return Fail(error);
    }
    return 0;
}
