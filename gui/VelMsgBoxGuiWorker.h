#pragma once

#include "base/VelMsgBox.h"

#include <QMessageBox>
#include <QObject>
#include <QString>

class QSemaphore;

// Shows the boxes of VelMsgBox on the main thread: called there, directly; called on another
// thread, through a queued request that the caller waits for. A program that may show boxes
// calls Provide() before the first VelMsgBox::Instance(); the boxes then appear once dialogs
// are switched on and a GUI application object exists.
class VelMsgBoxGuiWorker : public QMessageBox
{
    Q_OBJECT

public:
    VelMsgBoxGuiWorker() = default;

    static void Provide();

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
