/*
 * Sends a critical message either to a presenter that can show a box or, with dialogs off, out
 * through the MessageChannel and Log signals. The two process-wide switches are read once, when
 * the first Instance() builds the object, so a later change leaves that instance as it is.
 */
#include "base/VelMsgBox.h"

#include "base/LoggingQObject.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {
std::atomic<bool> dialogsSwitch{false};
std::atomic<VelMsgBox::PresenterFactory> presenterFactory{nullptr};
} // namespace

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
    // This is the switch alone: it can be on while the instance, for want of a presenter, keeps
    // its dialogs off.
    return dialogsSwitch;
}

void VelMsgBox::setPresenterFactory(PresenterFactory factory)
{
    presenterFactory = factory;
}

VelMsgBox::VelMsgBox() : dialogsEnabled(dialogsSwitch)
{
    LoggingQObject::RegisterLogTypes();
    QCoreApplication* app = QCoreApplication::instance();
    mainThread = app ? app->thread() : QThread::currentThread();
    const PresenterFactory factory = presenterFactory;
    if (dialogsEnabled && factory)
        presenter = factory();
    // Without a presenter (no GUI library, or no GUI application object) the boxes stay off.
    if (!presenter)
        dialogsEnabled = false;
}

VelMsgBox::~VelMsgBox()
{
    delete presenter;
}

VelMsgBox::StandardButton VelMsgBox::critical(QWidget* parent, const QString& title, const QString& text,
                                              StandardButtons buttons, StandardButton defaultButton)
{
    if (!dialogsEnabled) {
        // Only the text goes out; the title is dropped.
        emit MessageChannel(text);
        emit Log(text, VelLog::CriticalError, false);
        return Ok;
    }
    return StandardButton(presenter->Critical(parent, title, text, buttons, defaultButton));
}
