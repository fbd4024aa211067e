#include "sdf/export/ExportSdfLocal.h"

#include "base/VelWorker.h"
#include "sdf/export/CsvRowText.h"
#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/ExImFileIntfCsv.h"
#include "sdf/export/ExImFileIntfVcd.h"
#include "sdf/export/ExportRecord.h"
#include "sdf/export/internal/ChangeMarks.h"
#include "sdf/export/internal/CsvSampleRows.h"
#include "sdf/export/internal/ExportText.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfIntf.h"
#include "sdf/format/SignalDefinition.h"

#include <QSet>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A buffer of the encoder: the blocks of busy signals begin about there, so a
// piece starts with little to pass over.
std::atomic<uint64_t> s_pieceRows{65536};

struct PieceSignal
{
    uint32_t id;
    uint32_t width;
    int radix;
};

struct Piece
{
    uint64_t first = 0;
    uint64_t last = 0;
    ExportText text;
    bool failed = false;
    bool wrote = false;    // VCD: the piece has a time mark
    uint64_t lastTime = 0; // VCD: its last time mark
    bool done = false;     // formatted; under the mutex of the pieces' run
};

// The signals of an export as a piece worker reads them, through a decoder
// of its own, opened at the worker's first piece and kept for the next ones.
class PieceReader
{
public:
    PieceReader(const QString& fileName, const std::vector<PieceSignal>& pieceSignals)
        : fileName_(fileName), pieceSignals_(pieceSignals)
    {
    }

    // Puts the cursors on the piece's rows; false, the piece failed, when
    // the file cannot be opened.
    bool Start(Piece& piece)
    {
        if (!opened_ && !Open())
            return Fail(piece);
        reader.Start(piece.first, piece.last);
        return true;
    }
    // A file that could not be read whole while the piece read it fails the piece.
    void Finish(Piece& piece)
    {
        if (intf_.ReadFailed())
            Fail(piece);
    }

    ExportRecord record;
    ExportSampleReader reader;

private:
    bool Open()
    {
        if (intf_.Open(new SdfFileLocal(fileName_)) != 0)
            return false;
        reader.SetSdfIntf(&intf_);
        for (const PieceSignal& wantedSignal : pieceSignals_) {
            auto signal = std::make_unique<ExportSignal>();
            signal->width = wantedSignal.width;
            signal->widthInBytes = (wantedSignal.width + 7) / 8;
            signal->radix = wantedSignal.radix;
            signal->value.assign(signal->widthInBytes, 0);
            reader.AddCursor(wantedSignal.id, signal.get(), signal->widthInBytes);
            record.signalList.push_back(std::move(signal));
        }
        opened_ = true;
        return true;
    }
    static bool Fail(Piece& piece)
    {
        piece.failed = true;
        return false;
    }

    const QString& fileName_;
    const std::vector<PieceSignal>& pieceSignals_;
    SdfIntf intf_;
    bool opened_ = false;
};

// The value changes from first to last of a VCD whose range begins at
// rangeFirst and whose time there is rowBase: a time mark and the changed
// signals at every sample where a signal has a stored value.
void FormatVcdPiece(PieceReader& in, const QVector<QByteArray>& identifiers, uint64_t rangeFirst,
                    uint64_t rowBase, const std::atomic<bool>& abort, Piece* piece)
{
    if (!in.Start(*piece))
        return;
    ChangeMarks marks(in.reader, size_t(identifiers.size()));
    marks.SkipBefore(piece->first);
    const VcdLineText lines(in.reader, identifiers);
    marks.Run(piece->last, abort, [&](uint64_t sample, const uint32_t* changed, size_t count) {
        const uint64_t time = rowBase + (sample - rangeFirst);
        lines.AppendMark(time, changed, count, &piece->text);
        piece->wrote = true;
        piece->lastTime = time;
        return true;
    });
    in.Finish(*piece);
}

// Rows first to last of a CSV of every sample; row numbers count from
// rangeFirst.
void FormatPiece(PieceReader& in, uint64_t rangeFirst, const std::atomic<bool>& abort, Piece* piece)
{
    if (!in.Start(*piece))
        return;
    CsvSampleRows rows(in.reader, piece->first);
    CsvRowText text;
    rows.Run(piece->last, abort, [&](uint64_t sample, const uint32_t* changed, size_t count) {
        text.Update(in.record.signalList, changed, count);
        const std::string& tail = text.Tail();
        char* out = ExImFileIntf::PutDecimal(piece->text.Reserve(20 + tail.size()), sample - rangeFirst);
        std::memcpy(out, tail.data(), tail.size());
        piece->text.Commit(out + tail.size());
        return true;
    });
    in.Finish(*piece);
}

} // namespace

ExportSdfLocal::ExportSdfLocal(QObject* parent) : ExportSdf(parent)
{
    m_progressTimer = true;
}

void ExportSdfLocal::SetPieceRows(uint64_t rows)
{
    s_pieceRows = rows;
}

uint64_t ExportSdfLocal::PieceRows()
{
    return s_pieceRows;
}

int ExportSdfLocal::ExportRun()
{
    m_errorText.clear();
    if (!m_intf || !m_intf->IsOpen()) {
        m_errorText = QStringLiteral("No sample-data file is open for the export.");
        return -1;
    }
    m_intf->Lock(false);
    m_reader.SetSdfIntf(m_intf);
    m_finishedSamples = 0;
    m_pieceFailed = false;
    int result = 0;
    bool firstRange = true;
    for (const ExportRange& range : m_ranges) {
        if (m_stop) {
            m_abort = true;
            break;
        }
        const uint64_t first = range.first;
        const uint64_t last = range.last == -1 ? first : uint64_t(range.last);
        m_rangeFirst = first;
        m_current = first;
        result = Prepare(first, last, firstRange);
        if (result != 0)
            break;
        firstRange = false;
        m_writer->SetRowNumber(m_format == Vcd ? m_finishedSamples.load() : 0);
        m_running = true;
        m_abort = false;
        const uint64_t pieceRows = s_pieceRows;
        if (m_format == Csv && pieceRows && last - first >= pieceRows && QThread::idealThreadCount() > 1)
            ExportEverySampleInPieces(first, last);
        else if (m_format == Csv)
            ExportEverySample(first, last);
        else
            ExportChanges(first, last, m_format == Vcd ? m_finishedSamples.load() : 0);
        m_running = false;
        m_finishedSamples += last - first + 1;
        m_current = first;
        if (m_pieceFailed) {
            m_errorText = QStringLiteral("The sample-data file %1 could not be read again for the export.")
                              .arg(m_intf->FileName());
            result = -1;
            break;
        }
        if (m_intf->ReadFailed()) {
            m_errorText =
                QStringLiteral("The sample-data file %1 could not be read: it was cut short or failed "
                               "during the export.")
                    .arg(m_intf->FileName());
            result = -1;
            break;
        }
    }
    if (m_writer) {
        // The VCD's last time mark: the time of the last exported sample.
        const uint64_t lastIndex = m_samplesToExport ? m_samplesToExport - 1 : 0;
        if (m_writer->Close(lastIndex) != 0 && result == 0) {
            result = ExImFileIntf::ErrorWrite;
            m_errorText = QStringLiteral("The export file %1 could not be written completely.")
                              .arg(m_writer->FileName());
        }
    }
    m_reader.Clear();
    m_intf->Unlock();
    return result;
}

int ExportSdfLocal::Prepare(uint64_t first, uint64_t last, bool firstRange)
{
    m_reader.Clear();
    m_record.signalList.clear();
    m_record.kind = 1;
    m_record.format = m_format;
    m_record.outputFolder = m_outputFolder;
    m_record.outputName = m_outputName;

    QVector<const SignalDefinition*> candidates;
    if (m_selection == VisibleSignals)
        candidates = VisibleSignalList();
    else if (m_selection == SelectedSignals)
        candidates = SelectedSignalList();
    else
        candidates = m_intf->AllSignals();
    QSet<uint32_t> taken;
    for (const SignalDefinition* definition : candidates) {
        if (!definition || taken.contains(definition->id))
            continue;
        taken.insert(definition->id);
        auto signal = std::make_unique<ExportSignal>();
        signal->name = definition->name;
        signal->width = definition->width;
        signal->widthInBytes = (definition->width + 7) / 8;
        signal->radix = m_radix;
        signal->value.assign(signal->widthInBytes, 0);
        m_reader.AddCursor(definition->id, signal.get(), signal->widthInBytes);
        m_record.signalList.push_back(std::move(signal));
    }
    m_reader.Start(first, last);

    if (!m_writer) {
        if (m_format == Csv || m_format == CsvOfChanges) {
            m_writer = std::make_unique<ExImFileIntfCsv>();
        } else if (m_format == Vcd) {
            m_writer = std::make_unique<ExImFileIntfVcd>();
        } else {
            m_errorText = QStringLiteral("Export format %1 has no writer.").arg(m_format);
            return -1;
        }
        m_writer->SetExportRecord(&m_record);
        m_writer->SetTimeSuffix(m_timeSuffix);
    }
    if (firstRange) {
        if (!m_writer->CanCreateFile()) {
            m_errorText = QStringLiteral("The export file %1 cannot be created.").arg(m_writer->FileName());
            return -1;
        }
        const int opened = m_writer->Open(true);
        if (opened != 0) {
            m_errorText = QStringLiteral("The export file %1 cannot be opened.").arg(m_writer->FileName());
            return opened;
        }
    }
    return 0;
}

void ExportSdfLocal::ExportChanges(uint64_t first, uint64_t last, uint64_t rowBase)
{
    const auto& cursors = m_reader.Cursors();
    uint64_t current = first;
    auto applyAndWrite = [&] {
        for (const auto& cursor : cursors) {
            if (cursor->HasCurrent() && cursor->CurrentSample() <= current)
                cursor->Apply();
        }
        m_writer->SetRowNumber(rowBase + (current - first));
        WriteRow();
        for (const auto& cursor : cursors) {
            if (cursor->HasCurrent() && cursor->CurrentSample() <= current)
                m_reader.Advance(*cursor);
        }
    };
    applyAndWrite();
    ++current;
    const uint64_t pieceRows = s_pieceRows;
    if (m_format == Vcd && pieceRows && current <= last && last - current >= pieceRows &&
        QThread::idealThreadCount() > 1) {
        ExportChangesInPieces(current, last, first, rowBase);
        return;
    }
    if (current > last)
        return;
    ChangeMarks marks(m_reader, cursors.size());
    marks.Run(last, m_abort, [&](uint64_t sample, const uint32_t* changed, size_t count) {
        m_current = sample;
        m_writer->SetRowNumber(rowBase + (sample - first));
        m_changedHint = changed;
        m_changedCount = count;
        WriteRow();
        m_changedHint = nullptr;
        return !m_abort;
    });
}

void ExportSdfLocal::ExportEverySample(uint64_t first, uint64_t last)
{
    CsvSampleRows rows(m_reader, first);
    rows.Run(last, m_abort, [&](uint64_t sample, const uint32_t* changed, size_t count) {
        m_current = sample;
        m_changedHint = changed;
        m_changedCount = count;
        WriteRow();
        m_changedHint = nullptr;
        return !m_abort;
    });
}

// Formats pieces of first to last on worker threads of its own
// ("ExportPiece") and writes them in order; stops at an abort or at a piece
// that could not be read. An idle worker takes the first piece not taken, so
// a slow piece holds back only its own worker; each reads through a
// PieceReader of its own. The calling thread writes: the file system lets
// one write into a file at a time, and a worker that waited for its turn
// would not format meanwhile.
template <typename FormatPiece, typename WritePiece>
static void RunPieces(uint64_t first, uint64_t last, const std::atomic<bool>& abort, bool* failed,
                      std::atomic<uint64_t>* position, const QString& fileName,
                      const std::vector<PieceSignal>& pieceSignals, FormatPiece format, WritePiece write)
{
    const uint64_t pieceRows = std::max<uint64_t>(1, s_pieceRows);
    const int workers = std::min(8, std::max(2, QThread::idealThreadCount()));
    // Pieces in flight, waiting, being formatted or formatted: this bounds
    // the memory (a wide export's pieces are megabytes of text each; twice
    // as many pieces were no faster).
    const size_t window = size_t(workers) + 2;

    std::mutex mutex;                  // the fields below and every piece's done
    std::condition_variable posted;    // a piece waits, or closing
    std::condition_variable formatted; // a piece is done
    std::deque<Piece*> waiting;        // in order, not taken yet
    std::vector<ExportText> unused;    // once closing
    bool closing = false;

    std::vector<std::unique_ptr<VelWorker>> threads;
    for (int i = 0; i < workers; ++i) {
        threads.push_back(std::make_unique<VelWorker>(QStringLiteral("ExportPiece")));
        threads.back()->Post([&] {
            PieceReader reader(fileName, pieceSignals);
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                VelWaitUntil(
                    posted, lock, [&] { return closing || !waiting.empty(); }, "a piece to format");
                if (waiting.empty()) {
                    // Closing: the room of the texts goes side by side on
                    // the workers; on one thread it is a wait of its own.
                    while (!unused.empty()) {
                        ExportText text = std::move(unused.back());
                        unused.pop_back();
                        lock.unlock();
                        text = ExportText();
                        lock.lock();
                    }
                    return;
                }
                Piece* piece = waiting.front();
                waiting.pop_front();
                lock.unlock();
                if (!abort)
                    format(reader, piece);
                lock.lock();
                piece->done = true;
                formatted.notify_all();
            }
        });
        threads.back()->Start();
    }
    std::deque<std::unique_ptr<Piece>> inFlight;
    std::vector<ExportText> spare;
    uint64_t next = first;
    bool more = true;
    while (true) {
        while (more && !abort && inFlight.size() < window) {
            auto piece = std::make_unique<Piece>();
            // The text room of a piece written before, so that it is not
            // allocated and touched afresh.
            if (!spare.empty()) {
                piece->text = std::move(spare.back());
                spare.pop_back();
            }
            piece->first = next;
            piece->last = last - next < pieceRows ? last : next + pieceRows - 1;
            more = piece->last < last;
            next = piece->last + 1;
            {
                std::lock_guard<std::mutex> lock(mutex);
                waiting.push_back(piece.get());
            }
            posted.notify_one();
            inFlight.push_back(std::move(piece));
        }
        if (inFlight.empty())
            break;
        Piece& piece = *inFlight.front();
        {
            std::unique_lock<std::mutex> lock(mutex);
            VelWaitUntil(
                formatted, lock, [&] { return piece.done; }, "a piece of an export");
        }
        *failed = *failed || piece.failed;
        if (!abort && !*failed) {
            write(piece);
            *position = piece.last;
        } else {
            more = false;
            // The pieces not taken yet are left unformatted.
            std::lock_guard<std::mutex> lock(mutex);
            for (Piece* left : waiting)
                left->done = true;
            waiting.clear();
        }
        piece.text.Clear();
        spare.push_back(std::move(piece.text));
        inFlight.pop_front();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        unused = std::move(spare);
        closing = true;
    }
    posted.notify_all();
    // Before the state above goes: the workers' loops use it.
    threads.clear();
}

static std::vector<PieceSignal> PieceSignalsOf(const ExportSampleReader& reader)
{
    std::vector<PieceSignal> wanted;
    for (const auto& cursor : reader.Cursors())
        wanted.push_back(PieceSignal{cursor->Id(), cursor->Signal()->width, cursor->Signal()->radix});
    return wanted;
}

void ExportSdfLocal::ExportEverySampleInPieces(uint64_t first, uint64_t last)
{
    const std::vector<PieceSignal> wanted = PieceSignalsOf(m_reader);
    const QString fileName = m_intf->FileName();
    RunPieces(
        first, last, m_abort, &m_pieceFailed, &m_current, fileName, wanted,
        [&](PieceReader& in, Piece* piece) { FormatPiece(in, first, m_abort, piece); },
        [&](Piece& piece) {
            m_writer->WriteText(piece.text.Data(), piece.text.Size(), piece.last - piece.first + 1);
        });
}

void ExportSdfLocal::ExportChangesInPieces(uint64_t first, uint64_t last, uint64_t rangeFirst,
                                           uint64_t rowBase)
{
    auto* vcd = static_cast<ExImFileIntfVcd*>(m_writer.get());
    const std::vector<PieceSignal> wanted = PieceSignalsOf(m_reader);
    const QVector<QByteArray> identifiers = vcd->Identifiers();
    const QString fileName = m_intf->FileName();
    RunPieces(
        first, last, m_abort, &m_pieceFailed, &m_current, fileName, wanted,
        [&](PieceReader& in, Piece* piece) {
            FormatVcdPiece(in, identifiers, rangeFirst, rowBase, m_abort, piece);
        },
        [&](Piece& piece) {
            m_writer->WriteText(piece.text.Data(), piece.text.Size(), 0);
            if (piece.wrote)
                m_writer->SetRowNumber(piece.lastTime + 1);
        });
}
