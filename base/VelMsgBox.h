#pragma once

#include "base/VelLog.h"

#include <QMessageBox>
#include <QObject>
#include <QString>

class QSemaphore;
class QThread;
class VelMsgBoxGuiWorker;

// Message boxes that any thread may raise; the box itself is shown on the
// main thread. With dialogs off (the server, which has no GUI application
// object) no widget is ever created: a request only emits its text and is
// answered Ok at once.
class VelMsgBox : public QObject
{
    Q_OBJECT

public:
    static VelMsgBox* Instance();

    // Process-wide switch, off unless switched on before the first Instance().
    static void setDialogsEnabled(bool on);
    static bool getDialogsEnabled();

    QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    QThread* getMainThread() const { return mainThread; }
    bool hasGuiWorker() const { return guiWorker != nullptr; }

signals:
    void MessageChannel(QString text);
    void informationReq(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                        QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                        QSemaphore* done);
    void questionReq(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                     QSemaphore* done);
    void warningReq(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                    QSemaphore* done);
    void criticalReq(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                     QSemaphore* done);
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    VelMsgBox();
    ~VelMsgBox() override;

    bool dialogsEnabled;
    QThread* mainThread;
    VelMsgBoxGuiWorker* guiWorker = nullptr;
};

// Shows the boxes on the main thread for requests from other threads.
class VelMsgBoxGuiWorker : public QMessageBox
{
    Q_OBJECT

public:
    VelMsgBoxGuiWorker() = default;

public slots:
    void information(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                     QSemaphore* done);
    void question(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                  QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                  QSemaphore* done);
    void warning(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                 QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                 QSemaphore* done);
    void critical(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                  QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                  QSemaphore* done);
};
