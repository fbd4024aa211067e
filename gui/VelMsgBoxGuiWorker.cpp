/*
 * Lets any thread raise a critical message box and wait for the button that was pressed. Provide()
 * installs a factory, which builds a presenter whose worker lives on the application's thread. A
 * request made on that thread opens the box directly; from another thread it goes to the worker as
 * a queued signal, and the requester blocks on a semaphore until the answer is stored. The main
 * thread therefore has to keep its event loop running and must not itself be waiting for the
 * requester.
 */
#include "gui/VelMsgBoxGuiWorker.h"

#include <QApplication>
#include <QSemaphore>
#include <QThread>

// The presenter that VelMsgBox asks: it owns the worker on the main thread and sends it the
// requests of the other threads.
class VelMsgBoxGuiPresenter : public QObject, public VelMsgBox::Presenter
{
    Q_OBJECT

public:
    explicit VelMsgBoxGuiPresenter(QThread* mainThread);
    ~VelMsgBoxGuiPresenter() override;

    int Critical(QWidget* parent, const QString& title, const QString& text,
                 VelMsgBox::StandardButtons buttons, VelMsgBox::StandardButton defaultButton) override;

signals:
    // VelMsgBox raises critical boxes only; the worker shows the other kinds as well.
    void criticalReq(QWidget* parent, QString title, QString text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton* answer,
                     QSemaphore* done);

private:
    // The application's thread, not owned; Critical() compares the calling thread with it.
    QThread* mainThread;
    VelMsgBoxGuiWorker* guiWorker;
};

// Only stores the factory. The application object is looked up when the factory runs, so this may
// be called before that object exists.
void VelMsgBoxGuiWorker::Provide()
{
    VelMsgBox::setPresenterFactory([]() -> VelMsgBox::Presenter* {
        // A widget needs a GUI application object.
        QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        // The cast gives null without an application object, and also for a plain
        // QCoreApplication, which can't show widgets. No presenter is built then.
        return app ? new VelMsgBoxGuiPresenter(app->thread()) : nullptr;
    });
}

namespace {

using StandardBox = QMessageBox::StandardButton (*)(QWidget*, const QString&, const QString&,
                                                    QMessageBox::StandardButtons,
                                                    QMessageBox::StandardButton);

// Shows one standard box, stores its answer and lets the waiting requester go.
void Answer(StandardBox box, QWidget* parent, const QString& title, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
            QMessageBox::StandardButton* answer, QSemaphore* done)
{
    *answer = box(parent, title, text, buttons, defaultButton);
    // This has to come last: answer and done are locals of the waiting requester and may be gone
    // as soon as it wakes.
    done->release();
}

} // namespace

// Title and text are taken by value, since a queued call works on copies. The two pointers are not
// copied in depth: what they point to must live until done is released.
void VelMsgBoxGuiWorker::information(QWidget* parent, QString title, QString text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton,
                                     QMessageBox::StandardButton* answer, QSemaphore* done)
{
    Answer(&QMessageBox::information, parent, title, text, buttons, defaultButton, answer, done);
}

void VelMsgBoxGuiWorker::question(QWidget* parent, QString title, QString text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton,
                                  QMessageBox::StandardButton* answer, QSemaphore* done)
{
    Answer(&QMessageBox::question, parent, title, text, buttons, defaultButton, answer, done);
}

void VelMsgBoxGuiWorker::warning(QWidget* parent, QString title, QString text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton,
                                 QMessageBox::StandardButton* answer, QSemaphore* done)
{
    Answer(&QMessageBox::warning, parent, title, text, buttons, defaultButton, answer, done);
}

// The slot that criticalReq is connected to; it runs on the worker's thread and holds the
// requester up until the user has chosen.
void VelMsgBoxGuiWorker::critical(QWidget* parent, QString title, QString text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton,
                                  QMessageBox::StandardButton* answer, QSemaphore* done)
{
    Answer(&QMessageBox::critical, parent, title, text, buttons, defaultButton, answer, done);
}

VelMsgBoxGuiPresenter::VelMsgBoxGuiPresenter(QThread* mainThread)
    : mainThread(mainThread), guiWorker(new VelMsgBoxGuiWorker)
{
    // A queued signal can carry only argument types known to the meta-type system. If one were
    // unknown, Qt would drop the call and the requester would wait for ever.
    qRegisterMetaType<QMessageBox::StandardButton>("QMessageBox::StandardButton");
    qRegisterMetaType<QMessageBox::StandardButtons>("QMessageBox::StandardButtons");
    qRegisterMetaType<QMessageBox::StandardButton*>("QMessageBox::StandardButton*");
    qRegisterMetaType<QSemaphore*>("QSemaphore*");
    guiWorker->moveToThread(mainThread);
    // The default connection type is resolved at each emit: as the worker belongs to the main
    // thread, an emit from any other thread is queued there.
    connect(this, &VelMsgBoxGuiPresenter::criticalReq, guiWorker, &VelMsgBoxGuiWorker::critical);
}

// The presenter may be destroyed on another thread than the worker's, so the deletion is left to
// the worker's own event loop.
VelMsgBoxGuiPresenter::~VelMsgBoxGuiPresenter()
{
    // At exit the application object (and with it the GUI) may be gone.
    if (QCoreApplication::instance())
        guiWorker->deleteLater();
}

int VelMsgBoxGuiPresenter::Critical(QWidget* parent, const QString& title, const QString& text,
                                    VelMsgBox::StandardButtons buttons,
                                    VelMsgBox::StandardButton defaultButton)
{
    // The casts keep the numeric values, so the button values of VelMsgBox must equal those of
    // QMessageBox. The same holds for the answer, which goes back as a plain number.
    const auto standardButtons = QMessageBox::StandardButtons(buttons);
    const auto standardDefault = QMessageBox::StandardButton(defaultButton);
    if (QThread::currentThread() == mainThread)
        return QMessageBox::critical(parent, title, text, standardButtons, standardDefault);
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QSemaphore done(0);
    // The pointers lead to this call's stack. That holds only because acquire() starts from a
    // count of 0 and can't return before the worker's release(), when the answer is already
    // written.
    emit criticalReq(parent, title, text, standardButtons, standardDefault, &answer, &done);
    done.acquire();
    return answer;
}

#include "VelMsgBoxGuiWorker.moc"
