/*
 * Checks the message box with dialogs disabled and only a QCoreApplication running: critical() has
 * to answer Ok by itself, yet still send the text out through MessageChannel and a critical entry
 * through Log. The same call is then made from a second thread, which has to come back as well.
 */
#include "base/VelMsgBox.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(VelMsgBox, SwitchedOffItAnswersOkAtOnceFromAnyThread)
{
    VelMsgBox* box = VelMsgBox::Instance();
    EXPECT_EQ(box, VelMsgBox::Instance());
    EXPECT_FALSE(VelMsgBox::getDialogsEnabled());
    EXPECT_FALSE(box->hasGuiWorker());
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QApplication"));
    EXPECT_EQ(box->getMainThread(), QCoreApplication::instance()->thread());

    QSignalSpy channel(box, &VelMsgBox::MessageChannel);
    QSignalSpy log(box, SIGNAL(Log(QString, VelLog::MessageType, bool)));
    const QString text = "The selected samples are exceeding the last sample number, which is 99.";
    EXPECT_EQ(box->critical(nullptr, "Range Error", text, VelMsgBox::Ok, VelMsgBox::NoButton), VelMsgBox::Ok);
    ASSERT_EQ(channel.size(), 1);
    EXPECT_EQ(channel[0][0].toString(), text);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0][1].value<VelLog::MessageType>(), VelLog::CriticalError);
    EXPECT_FALSE(log[0][2].toBool());

    // Starting from NoButton, an Ok seen below can only have been written by the worker's call.
    VelMsgBox::StandardButton fromWorker = VelMsgBox::NoButton;
    QThread* worker = QThread::create([&fromWorker, box] {
        fromWorker = box->critical(nullptr, "Range Error", "x", VelMsgBox::Ok, VelMsgBox::NoButton);
    });
    worker->start();
    // Once wait() succeeds the worker's write to fromWorker is visible here, so the plain variable
    // needs no lock.
    EXPECT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_EQ(fromWorker, VelMsgBox::Ok);
    EXPECT_EQ(static_cast<int>(fromWorker), 0x400);
}

} // namespace
