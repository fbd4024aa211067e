#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

#include <memory>

class QFile;
class QObject;

// The server's log: turns each message into HTML lines for the log file and
// plain text for the console. Only the thread that owns the server object
// calls it; other threads reach it through queued Log signals.
//
// The file stays open between lines and each line goes to it with one
// unbuffered write, so a line is in the file when Log returns. A file that
// was deleted or moved away meanwhile is created again by the next message.
class VelLog
{
public:
    // Fixed underlying type: any integer that arrives as a type is a valid value.
    enum MessageType : int
    {
        Info = 0,
        Warning = 1,
        Error = 2,
        CriticalError = 3,
        Debug = 4,
        Broadcast = 5
    };

    enum Format
    {
        Html = 0,
        Text = 1
    };

    // A colour by its red, green and blue values (0 to 255); the log writes no alpha.
    struct Color
    {
        int red = 0;
        int green = 0;
        int blue = 0;
        int alpha = 255;
    };

    explicit VelLog(QObject* owner);
    virtual ~VelLog();

    virtual void Log(const QString& text, VelLog::MessageType type = Info, bool msgBox = false);
    virtual void WriteConsole(const QString& line);
    virtual void WriteFile(const QString& line);

    void SetFile(bool enabled, const QString& path, bool rotate, Format format = Html);
    void SetColor(VelLog::MessageType type, const Color& color);
    void SetConsole(bool on);

    QObject* getOwner() const { return owner; }
    bool getFileEnabled() const { return fileEnabled; }
    QString getFilePath() const { return filePath; }
    bool getRotate() const { return rotate; }
    bool getConsole() const { return console; }
    bool getTimestamps() const { return timestamps; }
    Format getFormat() const { return format; }
    QString getColor(VelLog::MessageType type) const { return colors.value(type); }
    QString getName(VelLog::MessageType type) const { return names.value(type); }

    // The plain-text rendering of one HTML log line, as a browser shows it: tags go, the
    // entities "&lt;", "&gt;", "&amp;", "&quot;", "&apos;", "&nbsp;" and numeric references
    // become characters (a non-breaking space a blank), and a run of white space becomes one
    // blank, none at the start of the line.
    static QString HtmlToPlainText(const QString& html);

private:
    void Rotate();
    // "MMMM d hh:mm:ss - " of the current local time.
    QString TimePrefix();
    // Opens the file for appending unless it is open; false when it cannot be.
    bool OpenFile();
    void CloseFile();
    // Closes the open file when its name no longer leads to it (deleted, moved, replaced).
    void ReopenIfGone();

    QObject* owner;
    bool fileEnabled = false;
    QString filePath;
    bool rotate = false;
    bool console = false;
    bool timestamps = true;
    Format format = Html;
    QMap<int, QString> colors;
    QMap<int, QString> names;
    qint64 prefixSecond = -1; // the second since the epoch that prefix shows
    QString prefix;
    std::unique_ptr<QFile> file; // open while lines go to it
#ifdef Q_OS_UNIX
    // The identity of the open file, to tell whether filePath still names it.
    quint64 fileDevice = 0;
    quint64 fileInode = 0;
#endif
};

Q_DECLARE_METATYPE(VelLog::MessageType)
