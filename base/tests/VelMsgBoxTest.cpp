#include "base/VelMsgBox.h"
#include "base/VelBaseIcons.h"

#include <QApplication>
#include <QFile>
#include <QImage>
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
    EXPECT_EQ(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_EQ(box->getMainThread(), QCoreApplication::instance()->thread());

    QSignalSpy channel(box, &VelMsgBox::MessageChannel);
    QSignalSpy log(box, SIGNAL(Log(QString, VelLog::MessageType, bool)));
    const QString text = "The selected samples are exceeding the last sample number, which is 99.";
    EXPECT_EQ(box->critical(nullptr, "Range Error", text, QMessageBox::Ok, QMessageBox::NoButton),
              QMessageBox::Ok);
    ASSERT_EQ(channel.size(), 1);
    EXPECT_EQ(channel[0][0].toString(), text);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0][1].value<VelLog::MessageType>(), VelLog::CriticalError);
    EXPECT_FALSE(log[0][2].toBool());

    QMessageBox::StandardButton fromWorker = QMessageBox::NoButton;
    QThread* worker = QThread::create([&fromWorker, box] {
        fromWorker = box->critical(nullptr, "Range Error", "x", QMessageBox::Ok, QMessageBox::NoButton);
    });
    worker->start();
    EXPECT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_EQ(fromWorker, QMessageBox::Ok);
    EXPECT_EQ(static_cast<int>(fromWorker), 0x400);
}

TEST(VelBaseIcons, SixIconsOfTheirSizes)
{
    VelBaseIcons::Register();
    const struct
    {
        const char* name;
        int size;
    } icons[] = {{"circle-32-green.png", 32}, {"circle-32-orange.png", 32}, {"circle-32-red.png", 32},
                 {"eye-on.png", 48},          {"eye-off.png", 48},          {"gear.png", 32}};
    for (const auto& icon : icons) {
        const QString path = QString(":/VelBaseIcons/resources/icons/%1").arg(icon.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << icon.name;
        const QByteArray png = file.readAll();
        // PNG signature, then IHDR: width, height, bit depth 8, colour type 6 (RGBA).
        ASSERT_GE(png.size(), 33) << icon.name;
        EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8)) << icon.name;
        EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR")) << icon.name;
        const auto be32 = [&png](int at) {
            return (uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) |
                   uchar(png[at + 3]);
        };
        EXPECT_EQ(be32(16), icon.size) << icon.name;
        EXPECT_EQ(be32(20), icon.size) << icon.name;
        EXPECT_EQ(png[24], 8) << icon.name;
        EXPECT_EQ(png[25], 6) << icon.name;
        QImage image;
        EXPECT_TRUE(image.loadFromData(png, "PNG")) << icon.name;
        EXPECT_EQ(image.size(), QSize(icon.size, icon.size)) << icon.name;
    }
    VelBaseIcons::Unregister();
    EXPECT_FALSE(QFile::exists(":/VelBaseIcons/resources/icons/gear.png"));
    VelBaseIcons::Register();
    EXPECT_TRUE(QFile::exists(":/VelBaseIcons/resources/icons/gear.png"));
}

} // namespace
