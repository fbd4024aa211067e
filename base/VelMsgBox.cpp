#include "base/VelMsgBox.h"

#include "base/LoggingQObject.h"

#include <QApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>

namespace {
std::atomic<bool> dialogsSwitch{false};
}

VelMsgBox* VelMsgBox::Instance()
{
    static VelMsgBox instance;
    return &instance;
}

void VelMsgBox::setDialogsEnabled(bool on)
{
    dialogsSwitch = on;
}

bool VelMsgBox::getDialogsEnabled()
{
    return dialogsSwitch;
}

VelMsgBox::VelMsgBox() : dialogsEnabled(dialogsSwitch)
{
    LoggingQObject::RegisterLogTypes();
    qRegisterMetaType<QMessageBox::StandardButton>("QMessageBox::StandardButton");
    qRegisterMetaType<QMessageBox::StandardButtons>("QMessageBox::StandardButtons");
    qRegisterMetaType<QMessageBox::StandardButton*>("QMessageBox::StandardButton*");
    qRegisterMetaType<QSemaphore*>("QSemaphore*");
    QCoreApplication* app = QCoreApplication::instance();
    mainThread = app ? app->thread() : QThread::currentThread();

    // A widget needs a GUI application object; without one the boxes stay off.
    if (dialogsEnabled && qobject_cast<QApplication*>(app)) {
        guiWorker = new VelMsgBoxGuiWorker;
        guiWorker->moveToThread(mainThread);
        connect(this, &VelMsgBox::informationReq, guiWorker, &VelMsgBoxGuiWorker::information);
        connect(this, &VelMsgBox::questionReq, guiWorker, &VelMsgBoxGuiWorker::question);
        connect(this, &VelMsgBox::warningReq, guiWorker, &VelMsgBoxGuiWorker::warning);
        connect(this, &VelMsgBox::criticalReq, guiWorker, &VelMsgBoxGuiWorker::critical);
    } else {
        dialogsEnabled = false;
    }
}

VelMsgBox::~VelMsgBox()
{
    // At exit the application object (and with it the GUI) may be gone.
    if (guiWorker && QCoreApplication::instance()) {
        guiWorker->deleteLater();
    }
}

QMessageBox::StandardButton VelMsgBox::critical(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    if (!dialogsEnabled) {
        emit MessageChannel(text);
        emit Log(text, VelLog::CriticalError, false);
        return QMessageBox::Ok;
    }
    if (QThread::currentThread() == mainThread) {
        return QMessageBox::critical(parent, title, text, buttons, defaultButton);
    }
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QSemaphore done(0);
    emit criticalReq(parent, title, text, buttons, defaultButton, &answer, &done);
    done.acquire();
    return answer;
}

void VelMsgBoxGuiWorker::information(QWidget* parent, QString title, QString text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton,
                                     QMessageBox::StandardButton* answer, QSemaphore* done)
{
    *answer = QMessageBox::information(parent, title, text, buttons, defaultButton);
    done->release();
}

void VelMsgBoxGuiWorker::question(QWidget* parent, QString title, QString text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton,
                                  QMessageBox::StandardButton* answer, QSemaphore* done)
{
    *answer = QMessageBox::question(parent, title, text, buttons, defaultButton);
    done->release();
}

void VelMsgBoxGuiWorker::warning(QWidget* parent, QString title, QString text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton,
                                 QMessageBox::StandardButton* answer, QSemaphore* done)
{
    *answer = QMessageBox::warning(parent, title, text, buttons, defaultButton);
    done->release();
}

void VelMsgBoxGuiWorker::critical(QWidget* parent, QString title, QString text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton,
                                  QMessageBox::StandardButton* answer, QSemaphore* done)
{
    *answer = QMessageBox::critical(parent, title, text, buttons, defaultButton);
    done->release();
}
