#pragma once

#include <QString>
#include <QtGlobal>

// One coded entry of a result. Severities are numbered as the RPC enum
// ErrorSeverity, so entries can be copied into replies unchanged.
class VelResEntry
{
public:
    enum Severity
    {
        None = 0,
        Debug = 1,
        Logging = 2,
        Warning = 3,
        Error = 4,
        Crititcal = 5,
        Critical = Crititcal
    };

    VelResEntry(quint32 code, const QString& text, qint32 severity, bool reported = false,
                bool showDialog = false)
        : code(code), text(text), severity(severity), reported(reported), showDialog(showDialog)
    {
    }

    quint32 getCode() const { return code; }
    QString getText() const { return text; }
    qint32 getSeverity() const { return severity; }
    bool getReported() const { return reported; }
    bool isReported() const { return reported; }
    bool getShowDialog() const { return showDialog; }
    void setReported(bool on) { reported = on; }

private:
    quint32 code;
    QString text;
    qint32 severity;
    bool reported;
    bool showDialog;
};
