/*
 * Checks that the pictures the window uses, and the program's icon file, can be decoded at run
 * time and have the expected form. One parameterised test decodes each picture through Qt and
 * looks at format, size and alpha; another reads the icon files as raw bytes and compares the
 * fields of their headers. Paths starting with ":/" come from the embedded resources, while the
 * program icon is read from the source tree.
 */
#include "buildpaths.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace {

// The program's own icon, the one Windows shows for voltrim.exe.
const char* programIcon() {
    // The test parameters keep only the pointer, so the string must outlive this call. A static
    // inside the function is built on first use, whatever order the globals are initialised in.
    static const std::string path = buildpaths::sourcePath("app/voltrim.ico");
    return path.c_str();
}

// "Open_2.ico" -> "Open_2_ico", for readable test names.
std::string fileTestName(const char* path) {
    std::string name = QFileInfo(QString::fromUtf8(path)).fileName().toStdString();
    // GoogleTest allows only letters, digits and underscores in test names, so the dot before the
    // extension has to go.
    for (char& c : name) {
        // The cast matters for bytes above 127: a negative char passed to isalnum is undefined.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// The window's icons are ICO files; without Qt's ICO plug-in the command
// buttons would show no icons.
TEST(ImagePlugins, IcoCanBeReadAtRunTime) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("ico"));
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("png"));
}

struct ImageRow {
    const char* path;
    const char* format;
    int width;
    int height;
};

class EmbeddedImageTest : public ::testing::TestWithParam<ImageRow> {};

TEST_P(EmbeddedImageTest, LoadsWithItsSizeAndTransparency) {
    const ImageRow& row = GetParam();
    QImageReader reader(QString::fromUtf8(row.path));
    // Asked before read(), because format() can come back empty once the image has been read.
    EXPECT_EQ(reader.format(), QByteArray(row.format));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(row.width, row.height));
    EXPECT_EQ(image.depth(), 32);
    EXPECT_TRUE(image.hasAlphaChannel());
    // Every picture is transparent somewhere (corners or around the strokes) and drawn somewhere.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    bool transparent = false;
    bool opaque = false;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = qAlpha(argb.pixel(x, y));
            // Each flag stays set once a pixel has matched. A picture with alpha 128 throughout
            // would set neither and fail both checks.
            transparent = transparent || alpha == 0;
            opaque = opaque || alpha == 255;
        }
    }
    EXPECT_TRUE(transparent);
    EXPECT_TRUE(opaque);
}

INSTANTIATE_TEST_SUITE_P(Resources, EmbeddedImageTest,
                         ::testing::Values(ImageRow{":/icon/Images/Open_2.ico", "ico", 32, 32},
                                           ImageRow{":/icon/Images/Updata_2.ico", "ico", 32, 32},
                                           ImageRow{":/icon/Images/Language_2.ico", "ico", 32, 32},
                                           ImageRow{":/icon/Images/Exit_3.png", "png", 32, 32},
                                           ImageRow{":/icon/Images/Line_3.png", "png", 32, 32},
                                           ImageRow{":/icon/Images/Computer.png", "png", 218, 218},
                                           ImageRow{":/icon/Images/Orvik_2.png", "png", 171, 41},
                                           ImageRow{":/icon/Images/Down.png", "png", 26, 26},
                                           ImageRow{":/icon/Images/Earth.png", "png", 20, 20},
                                           ImageRow{":/icon/Images/Exit.png", "png", 18, 18},
                                           ImageRow{programIcon(), "ico", 32, 32}),
                         [](const ::testing::TestParamInfo<ImageRow>& info) {
                             return fileTestName(info.param.path);
                         });

class IcoFileTest : public ::testing::TestWithParam<const char*> {};

// One 32 x 32 image in 32-bit colour: the directory entry and the bitmap header agree.
TEST_P(IcoFileTest, HoldsOneThirtyTwoBitImage) {
    QFile file(QString::fromUtf8(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file header takes 6 bytes, one directory entry 16 and the bitmap header 40. The reads at
    // fixed positions below need at least these 62.
    ASSERT_GE(bytes.size(), 22 + 40);
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    EXPECT_EQ(qFromLittleEndian<quint16>(b + 2), 1); // icon
    EXPECT_EQ(qFromLittleEndian<quint16>(b + 4), 1); // one image
    EXPECT_EQ(b[6], 32);
    EXPECT_EQ(b[7], 32);
    EXPECT_EQ(qFromLittleEndian<quint16>(b + 12), 32);
    const quint32 size = qFromLittleEndian<quint32>(b + 14);
    const quint32 offset = qFromLittleEndian<quint32>(b + 18);
    // The image data must reach exactly to the end of the file. Fatal, because the next line reads
    // at this offset.
    ASSERT_EQ(offset + size, static_cast<quint32>(bytes.size()));
    EXPECT_EQ(qFromLittleEndian<quint16>(b + offset + 14), 32); // bitmap bits per pixel
}

INSTANTIATE_TEST_SUITE_P(Icons, IcoFileTest,
                         ::testing::Values(":/icon/Images/Open_2.ico", ":/icon/Images/Updata_2.ico",
                                           ":/icon/Images/Language_2.ico", programIcon()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return fileTestName(info.param);
                         });

} // namespace
