/*
 * Checks that the bundled icons can be opened through the resource system and are intact PNG files
 * of the expected size and pixel format. Header fields are read at fixed offsets, while a small
 * chunk walker verifies the checksums and inflates the pixel data to compare its length. The test
 * ends by unregistering and registering the bundle again, to show that the files really vanish and
 * return.
 */
#include "gui/VelBaseIcons.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Reads four bytes with the highest first, so 00 00 00 20 gives 32. The cast to uchar keeps a byte
// of 0x80 or more from being sign-extended. The caller makes sure that at + 3 is inside the array.
quint32 Be32(const QByteArray& bytes, int at)
{
    return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16) |
           (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
}

// The size of the image data of a PNG file once inflated: every chunk's CRC must hold and the
// IDAT chunks must inflate as one zlib stream; -1 otherwise.
qint64 InflatedImageSize(const QByteArray& png)
{
    QByteArray idat;
    // Starts behind the 8-byte signature. A chunk has 12 bytes besides its data: length, type and
    // CRC, four each.
    for (int at = 8; at + 12 <= png.size();) {
        const quint32 length = Be32(png, at);
        // The loop condition keeps the right side from being negative, and after this check the
        // length fits in an int, so the casts below can't overflow.
        if (length > quint32(png.size() - at - 12))
            return -1;
        const QByteArray typeAndData = png.mid(at + 4, int(length) + 4);
        // The CRC covers the type and the data, but not the length field.
        const uLong crc =
            crc32(0L, reinterpret_cast<const Bytef*>(typeAndData.constData()), uInt(typeAndData.size()));
        if (crc != Be32(png, at + 8 + int(length)))
            return -1;
        // The compressed stream may be split at any byte between IDAT chunks, so the parts are
        // joined before inflating.
        if (typeAndData.startsWith("IDAT"))
            idat += typeAndData.mid(4);
        at += 12 + int(length);
    }
    // One MiB is the upper limit: larger image data makes uncompress fail and gives -1. A 48-pixel
    // icon needs 48 * (1 + 4 * 48) = 9264 bytes.
    QByteArray plain(1 << 20, Qt::Uninitialized);
    uLongf size = uLongf(plain.size());
    if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                   reinterpret_cast<const Bytef*>(idat.constData()), uLong(idat.size())) != Z_OK)
        return -1;
    return qint64(size);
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
        // The width starts at 16, behind the signature, the chunk's length and its type; the
        // height follows at 20.
        EXPECT_EQ(Be32(png, 16), quint32(icon.size)) << icon.name;
        EXPECT_EQ(Be32(png, 20), quint32(icon.size)) << icon.name;
        EXPECT_EQ(png[24], 8) << icon.name;
        EXPECT_EQ(png[25], 6) << icon.name;
        // Each row of RGBA pixels behind its filter byte.
        EXPECT_EQ(InflatedImageSize(png), qint64(icon.size) * (1 + 4 * icon.size)) << icon.name;
    }
    VelBaseIcons::Unregister();
    EXPECT_FALSE(QFile::exists(":/VelBaseIcons/resources/icons/gear.png"));
    VelBaseIcons::Register();
    EXPECT_TRUE(QFile::exists(":/VelBaseIcons/resources/icons/gear.png"));
}

} // namespace
