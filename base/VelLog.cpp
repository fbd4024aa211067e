#include "base/VelLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

VelLog::VelLog(QObject* owner) : owner(owner)
{
    colors = {{Info, "darkGreen"},    {Warning, "blue"},      {Error, "darkRed"},
              {CriticalError, "red"}, {Debug, "darkMagenta"}, {Broadcast, "gold"}};
    names = {{Info, "Info"},   {Warning, "Warning"},    {Error, "Error"}, {CriticalError, "Critical error"},
             {Debug, "Debug"}, {Broadcast, "Broadcast"}};
}

VelLog::~VelLog() = default;

void VelLog::Log(const QString& text, VelLog::MessageType type, bool msgBox)
{
    Q_UNUSED(msgBox);
    const QString color = colors.value(type);
    const QString name = names.value(type);

    QString escaped = text;
    escaped.replace('<', "&lt;").replace('>', "&gt;");

    const QStringList parts = escaped.split('\n', Qt::KeepEmptyParts);
    ReopenIfGone();
    for (const QString& part : parts) {
        // Multi-argument arg() fills both markers in one pass, so a "%1" in
        // the message itself stays as it is.
        QString line = QString("%1 : %2").arg(name, part);
        line.replace('\t', "&nbsp;&nbsp;&nbsp;");
        if (timestamps) {
            line.prepend(TimePrefix());
        }
        if (console) {
            WriteConsole(line);
        }
        line = QString("<font color=\"%1\">%2</font>").arg(color, line);
        WriteFile(line);
    }
}

namespace {

const QChar kNbsp(0x00a0);

// White space that HTML collapses: every space character but the non-breaking one.
bool IsHtmlSpace(QChar c)
{
    return c.isSpace() && c != kNbsp;
}

// Decodes the entity that starts with the '&' at html[at] into decoded and returns its length,
// or 0 when no entity that the log knows starts there.
int Entity(const QString& html, int at, QChar& decoded)
{
    const int semicolon = html.indexOf(';', at + 1);
    if (semicolon < 0)
        return 0;
    const QStringRef name = html.midRef(at + 1, semicolon - at - 1);
    const int length = semicolon - at + 1;
    if (name.startsWith('#')) {
        const bool hex = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive);
        const QStringRef digits = name.mid(hex ? 2 : 1);
        for (QChar digit : digits)
            if (!(digit.isDigit() || (hex && QStringLiteral("abcdefABCDEF").contains(digit))))
                return 0;
        bool ok = false;
        const uint code = digits.toUInt(&ok, hex ? 16 : 10);
        if (!ok || code > 0xffff)
            return 0;
        decoded = QChar(ushort(code));
        return length;
    }
    static const struct
    {
        const char* name;
        ushort character;
    } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0x00a0}};
    for (const auto& entity : named) {
        if (name == QLatin1String(entity.name)) {
            decoded = QChar(entity.character);
            return length;
        }
    }
    return 0;
}

} // namespace

QString VelLog::HtmlToPlainText(const QString& html)
{
    QString plain;
    plain.reserve(html.size());
    bool blankPending = false;
    for (int i = 0; i < html.size(); ++i) {
        QChar c = html[i];
        if (c == '<') {
            const int end = html.indexOf('>', i + 1);
            if (end >= 0) {
                i = end;
                continue;
            }
        } else if (c == '&') {
            if (const int length = Entity(html, i, c))
                i += length - 1;
        }
        if (IsHtmlSpace(c)) {
            blankPending = !plain.isEmpty();
            continue;
        }
        if (blankPending)
            plain += ' ';
        blankPending = false;
        plain += c == kNbsp ? QChar(' ') : c;
    }
    if (blankPending)
        plain += ' ';
    return plain;
}

QString VelLog::TimePrefix()
{
    // The text changes once a second: made again only then, as turning the time into local
    // time and text costs more than all else that a line takes.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != prefixSecond) {
        prefixSecond = second;
        prefix = QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(now), "MMMM d hh:mm:ss - ");
    }
    return prefix;
}

void VelLog::WriteConsole(const QString& line)
{
    const QByteArray bytes = HtmlToPlainText(line).toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void VelLog::WriteFile(const QString& line)
{
    if (!fileEnabled || !OpenFile()) {
        return;
    }
    // The whole line in one write, unbuffered: a reader of the file never sees part of a
    // line, and the line is in the file when this returns. The line end is the platform's,
    // as a file opened in text mode would write it.
    QByteArray bytes;
    if (format == Html) {
        bytes = (line + "<br>").toUtf8();
    } else {
        bytes = HtmlToPlainText(line).toUtf8();
#ifdef Q_OS_WIN
        bytes += "\r\n";
#else
        bytes += '\n';
#endif
    }
    if (file->write(bytes) != bytes.size()) {
        // A failed write (a full disk) loses the line; the next message opens the file anew.
        CloseFile();
    }
}

bool VelLog::OpenFile()
{
    if (file) {
        return true;
    }
    auto opened = std::make_unique<QFile>(filePath);
    if (!opened->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return false;
    }
#ifdef Q_OS_UNIX
    struct stat info;
    if (::fstat(opened->handle(), &info) != 0) {
        return false;
    }
    fileDevice = quint64(info.st_dev);
    fileInode = quint64(info.st_ino);
#endif
    file = std::move(opened);
    return true;
}

void VelLog::CloseFile()
{
    file.reset();
}

void VelLog::ReopenIfGone()
{
#ifdef Q_OS_UNIX
    // Someone may delete, move or replace the file while the server runs (a file open on
    // Windows cannot be): the lines then go to a file of that name again.
    if (!file) {
        return;
    }
    struct stat info;
    const QByteArray name = QFile::encodeName(filePath);
    if (::stat(name.constData(), &info) != 0 || quint64(info.st_dev) != fileDevice ||
        quint64(info.st_ino) != fileInode) {
        CloseFile();
    }
#endif
}

void VelLog::SetFile(bool enabled, const QString& path, bool rotate, Format format)
{
    fileEnabled = enabled;
    this->rotate = rotate;
    this->format = format;

    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString name = info.path() + "/" + info.baseName();
    if (format == Html) {
        name += (suffix == "htm" || suffix == "html") ? "." + suffix : QString(".html");
    } else {
        name += (suffix == "log" || suffix == "txt") ? "." + suffix : QString(".log");
    }
    const bool sameName = (name == filePath);
    filePath = name;
    // Whatever follows goes to the file of the new setting; rotation renames the old one.
    CloseFile();

    if (!enabled) {
        return;
    }
    const QString folder = QFileInfo(filePath).path();
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
    }
    if (rotate) {
        Rotate();
    } else if (!sameName && QFile::exists(filePath)) {
        QFile::remove(filePath);
    }
}

void VelLog::Rotate()
{
    const QString oldest = QString("%1.%2").arg(filePath).arg(5);
    if (QFile::exists(oldest)) {
        QFile::remove(oldest);
    }
    for (int gen = 4; gen >= 1; --gen) {
        const QString from = QString("%1.%2").arg(filePath).arg(gen);
        if (QFile::exists(from)) {
            QFile::rename(from, QString("%1.%2").arg(filePath).arg(gen + 1));
        }
    }
    if (QFile::exists(filePath)) {
        QFile::rename(filePath, QString("%1.%2").arg(filePath).arg(1));
    }
}

void VelLog::SetColor(VelLog::MessageType type, const Color& color)
{
    colors[type] = QString("#%1%2%3")
                       .arg(color.red, 2, 16, QChar('0'))
                       .arg(color.green, 2, 16, QChar('0'))
                       .arg(color.blue, 2, 16, QChar('0'));
}

void VelLog::SetConsole(bool on)
{
    console = on;
}
