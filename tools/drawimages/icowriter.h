// Writes a one-image Windows icon file in the classic form: ICONDIR, one
// ICONDIRENTRY and a 32-bit BGRA device-independent bitmap with its AND mask.
// Every icon reader (Windows, Qt's ICO plug-in, resource compilers) takes it.
#pragma once

#include <QByteArray>
#include <QImage>

// The icon file for image (at most 256 x 256); empty when image is null or too large.
QByteArray icoFileBytes(const QImage& image);
