/*
 * Exercises VelFileLocal on real files in a temporary folder, mostly through a VelFile pointer, so
 * the calls go by way of the interface. The fixture only names a file; each test creates it by
 * opening it for writing and closes it before reading back. Failures are expected as return
 * values: false, -1 or a null pointer.
 */
#include "base/VelFileLocal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class VelFileLocalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath("data.bin");
        file = std::make_unique<VelFileLocal>();
        EXPECT_TRUE(file->setFileName(path));
    }

    // Members are destroyed in reverse order, so the file closes before the folder is removed.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<VelFile> file;
};

TEST_F(VelFileLocalTest, WriteReadAndSizeThroughTheInterface)
{
    EXPECT_EQ(file->fileName(), path);
    EXPECT_FALSE(file->exists());
    ASSERT_TRUE(file->open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file->write("0123456789", 10), 10);
    file->close();
    EXPECT_TRUE(file->exists());
    EXPECT_EQ(file->size(), 10);

    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    char buf[4];
    EXPECT_EQ(file->read(buf, 4), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("0123"));
    // Goes on from where read stopped: 4 of the 10 bytes are taken, 6 are left.
    EXPECT_EQ(file->readAll(), QByteArray("456789"));
    EXPECT_EQ(file->readAll(), QByteArray()); // at the end
    EXPECT_EQ(file->write("x", 1), -1);       // read-only
}

TEST_F(VelFileLocalTest, MapWithinAndBeyondTheEnd)
{
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    file->write("abcdefgh", 8);
    file->close();
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    uchar* first = file->map(0, 4);
    uchar* second = file->map(4, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(first), 4), QByteArray("abcd"));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(second), 4), QByteArray("efgh"));
    // Offset 4 lies inside the 8 bytes but 4 + 100 does not: the mapping is refused, not cut
    // short.
    EXPECT_EQ(file->map(4, 100), nullptr);
    EXPECT_EQ(file->map(100, 1), nullptr);
}

TEST_F(VelFileLocalTest, FailuresShowInTheResults)
{
    VelFileLocal missing(dir.filePath("absent/none.bin"));
    EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.remove());
    char c;
    EXPECT_EQ(missing.read(&c, 1), -1);
    EXPECT_EQ(missing.map(0, 1), nullptr);
}

TEST_F(VelFileLocalTest, RemoveOfAnOpenFileClosesAndDeletesIt)
{
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    file->write("z", 1);
    EXPECT_TRUE(file->remove());
    EXPECT_FALSE(file->exists());
    // isOpen is asked of the concrete class; the cast holds because SetUp stores a VelFileLocal.
    EXPECT_FALSE(static_cast<VelFileLocal*>(file.get())->isOpen());
}

TEST_F(VelFileLocalTest, DestructorClosesAnOpenFile)
{
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    file->write("kept", 4);
    file.reset(); // flushes and closes
    VelFileLocal again(path);
    EXPECT_EQ(again.size(), 4);
}

} // namespace
