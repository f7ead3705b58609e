#include "icowriter.h"

#include <cstdint>

namespace {

constexpr int ICONDIR_SIZE = 6;
constexpr int ICONDIRENTRY_SIZE = 16;
constexpr int BITMAPINFOHEADER_SIZE = 40;
constexpr int ICO_MAX_SIDE_PX = 256;

void put16(QByteArray& out, uint16_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.append(static_cast<char>((v >> shift) & 0xFF));
    }
}

} // namespace

QByteArray icoFileBytes(const QImage& image) {
    if (image.isNull() || image.width() > ICO_MAX_SIDE_PX || image.height() > ICO_MAX_SIDE_PX) {
        return QByteArray();
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width();
    const int h = argb.height();
    // AND-mask rows are padded to whole 32-bit words.
    const int maskStride = ((w + 31) / 32) * 4;
    const uint32_t colourBytes = static_cast<uint32_t>(w * h * 4);
    const uint32_t maskBytes = static_cast<uint32_t>(maskStride * h);
    const uint32_t imageBytes = BITMAPINFOHEADER_SIZE + colourBytes + maskBytes;

    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // resource type: icon
    put16(out, 1); // one image

    // A side of 256 is written as 0.
    out.append(static_cast<char>(w == ICO_MAX_SIDE_PX ? 0 : w));
    out.append(static_cast<char>(h == ICO_MAX_SIDE_PX ? 0 : h));
    out.append(char(0)); // no palette
    out.append(char(0)); // reserved
    put16(out, 1);       // colour planes
    put16(out, 32);      // bits per pixel
    put32(out, imageBytes);
    put32(out, ICONDIR_SIZE + ICONDIRENTRY_SIZE);

    put32(out, BITMAPINFOHEADER_SIZE);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(2 * h)); // the colour bitmap and the mask stacked
    put16(out, 1);
    put16(out, 32);
    put32(out, 0); // BI_RGB
    put32(out, colourBytes + maskBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);

    // Bitmap rows run bottom-up; pixels are B, G, R, A, not premultiplied.
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(static_cast<char>(qBlue(row[x])));
            out.append(static_cast<char>(qGreen(row[x])));
            out.append(static_cast<char>(qRed(row[x])));
            out.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    // AND mask: a set bit marks a fully transparent pixel, for readers that ignore alpha.
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QByteArray maskRow(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(row[x]) == 0) {
                maskRow[x / 8] = static_cast<char>(maskRow[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.append(maskRow);
    }
    return out;
}
