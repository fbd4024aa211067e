#pragma once

#include "base/VelLog.h"

#include <QObject>
#include <QString>

class QThread;
class QWidget;

// Message boxes that any thread may raise; the box itself is shown on the main thread. With
// dialogs off (the server, which has no GUI application object) no widget is ever created:
// a request only emits its text and is answered Ok at once. The widgets live in gui/,
// which only a program links: it provides the presenter that shows the boxes.
class VelMsgBox : public QObject
{
    Q_OBJECT

public:
    // The buttons of a box, with the values of the standard message box's buttons.
    enum StandardButton : int
    {
        NoButton = 0x00000000,
        Ok = 0x00000400
    };
    using StandardButtons = int;

    // Shows a box on the main thread for a caller on any thread and returns the button pressed.
    class Presenter
    {
    public:
        virtual ~Presenter() = default;
        virtual int Critical(QWidget* parent, const QString& title, const QString& text,
                             StandardButtons buttons, StandardButton defaultButton) = 0;
    };
    // Creates the presenter on the first Instance() when dialogs are on; null when no widget
    // can exist (no GUI application object).
    using PresenterFactory = Presenter* (*)();

    static VelMsgBox* Instance();

    // Process-wide switch, off unless switched on before the first Instance().
    static void setDialogsEnabled(bool on);
    static bool getDialogsEnabled();
    // Set by the GUI library before the first Instance().
    static void setPresenterFactory(PresenterFactory factory);

    StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                            StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);

    QThread* getMainThread() const { return mainThread; }
    bool hasGuiWorker() const { return presenter != nullptr; }

signals:
    void MessageChannel(QString text);
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    VelMsgBox();
    ~VelMsgBox() override;

    bool dialogsEnabled;
    QThread* mainThread;
    Presenter* presenter = nullptr;
};
