// Draws the window's images and the program icon. The pictures are built from
// geometry only (no fonts), so a redraw gives the same pixels on any machine
// with the same Qt.
//
//   voltrim-drawimages <images folder> <program icon file> [preview.png]
//   voltrim-drawimages --hicolor <icon theme folder>
//
// The preview shows every picture enlarged on the blue and grey it is used on.
// The build's `redraw-images` target runs it over resources/Images and
// app/voltrim.ico, and draws the program icon at the sizes a Linux desktop
// looks for into packaging/icons; the results are committed.
#include "icowriter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QTransform>
#include <QtMath>

namespace {

const QColor WHITE(255, 255, 255);
const QColor BUTTON_BLUE(44, 166, 224);
const QColor STRIP_BLUE(14, 110, 185);

QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void begin(QPainter& p, QImage& image) {
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
}

QPen roundPen(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A filled triangle pointing along `angleDeg` (screen coordinates, y down) with its tip at `tip`.
void arrowHead(QPainter& p, QPointF tip, qreal angleDeg, qreal length, qreal halfWidth) {
    QTransform t;
    t.translate(tip.x(), tip.y());
    t.rotate(angleDeg);
    const QPolygonF head =
        t.map(QPolygonF({QPointF(0, 0), QPointF(-length, -halfWidth), QPointF(-length, halfWidth)}));
    p.setPen(Qt::NoPen);
    p.drawPolygon(head);
}

// Open folder holding a sheet, white on transparency.
QImage openFolder() {
    QImage image = blank(32, 32);
    QPainter p;
    begin(p, image);
    // Back of the folder with its tab.
    QPainterPath back;
    back.moveTo(3, 26);
    back.lineTo(3, 7);
    back.lineTo(11, 7);
    back.lineTo(13.5, 9.5);
    back.lineTo(25, 9.5);
    back.lineTo(25, 14);
    p.setPen(roundPen(WHITE, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(back);
    // The sheet sticking out of the folder, with two lines of writing.
    p.setPen(roundPen(WHITE, 1.6));
    p.drawRect(QRectF(9.5, 3.5, 13, 14));
    p.drawLine(QPointF(12.5, 7.5), QPointF(19.5, 7.5));
    p.drawLine(QPointF(12.5, 11), QPointF(19.5, 11));
    // Front flap, opened forward.
    QPolygonF flap({QPointF(3, 27), QPointF(8, 15.5), QPointF(30, 15.5), QPointF(25, 27)});
    p.setPen(roundPen(WHITE, 1.5));
    p.setBrush(WHITE);
    p.drawPolygon(flap);
    p.end();
    return image;
}

// A circular arrow, white on transparency.
QImage circularArrow() {
    QImage image = blank(32, 32);
    QPainter p;
    begin(p, image);
    const QPointF centre(16, 16);
    const qreal radius = 10;
    const qreal startDeg = 70;
    const qreal spanDeg = 260;
    p.setPen(QPen(WHITE, 3.2, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), qRound(startDeg * 16),
              qRound(spanDeg * 16));
    // The arc runs counter-clockwise on screen; the head continues it at its end.
    const qreal endRad = qDegreesToRadians(startDeg + spanDeg);
    const QPointF end(centre.x() + radius * qCos(endRad), centre.y() - radius * qSin(endRad));
    const QPointF direction(-qSin(endRad), -qCos(endRad));
    const qreal headingDeg = qRadiansToDegrees(qAtan2(direction.y(), direction.x()));
    p.setBrush(WHITE);
    arrowHead(p, end + direction * 6, headingDeg, 8, 6);
    p.end();
    return image;
}

// A globe with continents, white on transparency.
QImage globeWithContinents() {
    QImage image = blank(32, 32);
    QPainter p;
    begin(p, image);
    const QRectF ball(4, 4, 24, 24);
    p.setPen(QPen(WHITE, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ball);

    QPainterPath inside;
    inside.addEllipse(ball.adjusted(2, 2, -2, -2));
    p.setClipPath(inside);
    p.setPen(Qt::NoPen);
    p.setBrush(WHITE);
    // The Americas on the left, Europe and Africa on the right.
    QPainterPath americas;
    americas.moveTo(6, 9);
    americas.cubicTo(9, 6, 14, 7, 14, 10);
    americas.cubicTo(14, 13, 11, 13, 12, 16);
    americas.cubicTo(13, 18, 15, 19, 14, 22);
    americas.cubicTo(13, 25, 11, 27, 10, 27);
    americas.cubicTo(10, 23, 9, 20, 8, 18);
    americas.cubicTo(6, 16, 5, 13, 6, 9);
    p.drawPath(americas);
    QPainterPath eurafrica;
    eurafrica.moveTo(18, 7);
    eurafrica.cubicTo(21, 6, 25, 8, 27, 11);
    eurafrica.cubicTo(25, 13, 22, 12, 21, 14);
    eurafrica.cubicTo(24, 15, 26, 17, 25, 20);
    eurafrica.cubicTo(24, 23, 22, 25, 21, 25);
    eurafrica.cubicTo(20, 22, 19, 19, 18, 17);
    eurafrica.cubicTo(17, 14, 17, 11, 18, 7);
    p.drawPath(eurafrica);
    p.end();
    return image;
}

// A white cross for the window's close button.
QImage cross() {
    QImage image = blank(32, 32);
    QPainter p;
    begin(p, image);
    p.setPen(roundPen(WHITE, 2.5));
    p.drawLine(QPointF(10, 10), QPointF(22, 22));
    p.drawLine(QPointF(22, 10), QPointF(10, 22));
    p.end();
    return image;
}

// A white horizontal bar for the minimise button.
QImage bar() {
    QImage image = blank(32, 32);
    QPainter p;
    begin(p, image);
    p.setPen(roundPen(WHITE, 2.5));
    p.drawLine(QPointF(10, 16), QPointF(22, 16));
    p.end();
    return image;
}

// A white cross in a white ring for the message box's close glyph.
QImage ringedCross() {
    QImage image = blank(18, 18);
    QPainter p;
    begin(p, image);
    p.setPen(QPen(WHITE, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1.25, 1.25, 15.5, 15.5));
    p.setPen(roundPen(WHITE, 1.6));
    p.drawLine(QPointF(6, 6), QPointF(12, 12));
    p.drawLine(QPointF(12, 6), QPointF(6, 12));
    p.end();
    return image;
}

// A small white globe of meridians and parallels for the footer link.
QImage globe() {
    QImage image = blank(20, 20);
    QPainter p;
    begin(p, image);
    const QRectF ball(1.5, 1.5, 17, 17);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(WHITE, 1.4));
    p.drawEllipse(ball);
    p.setPen(QPen(WHITE, 1.1));
    p.drawEllipse(QRectF(6.5, 1.5, 7, 17));
    p.drawLine(QPointF(10, 1.5), QPointF(10, 18.5));
    p.drawLine(QPointF(1.5, 10), QPointF(18.5, 10));
    p.drawLine(QPointF(3.5, 5.8), QPointF(16.5, 5.8));
    p.drawLine(QPointF(3.5, 14.2), QPointF(16.5, 14.2));
    p.end();
    return image;
}

// A green downward arrow: the firmware going down into the charger.
QImage downArrow() {
    QImage image = blank(26, 26);
    QPainter p;
    begin(p, image);
    QPainterPath arrow;
    arrow.moveTo(9, 2);
    arrow.lineTo(17, 2);
    arrow.lineTo(17, 12);
    arrow.lineTo(23, 12);
    arrow.lineTo(13, 24);
    arrow.lineTo(3, 12);
    arrow.lineTo(9, 12);
    arrow.closeSubpath();
    QLinearGradient fill(0, 2, 0, 24);
    fill.setColorAt(0, QColor(120, 230, 110));
    fill.setColorAt(1, QColor(30, 160, 60));
    p.setPen(QPen(QColor(20, 110, 40), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(fill);
    p.drawPath(arrow);
    p.end();
    return image;
}

// A round picture of a laptop with a USB cable and plug: what the user connects.
QImage computer() {
    QImage image = blank(218, 218);
    QPainter p;
    begin(p, image);
    const QRectF disc(4, 4, 210, 210);
    QRadialGradient sky(QPointF(90, 70), 170);
    sky.setColorAt(0, QColor(120, 200, 245));
    sky.setColorAt(1, QColor(14, 110, 185));
    p.setPen(QPen(QColor(230, 240, 250), 4));
    p.setBrush(sky);
    p.drawEllipse(disc);

    QPainterPath inside;
    inside.addEllipse(disc.adjusted(3, 3, -3, -3));
    p.setClipPath(inside);
    // Centres laptop, cable and plug on the disc.
    p.translate(-2, -14);

    // Laptop screen: dark bezel, bright display with a download bar on it.
    const QRectF bezel(42, 52, 112, 76);
    p.setPen(QPen(QColor(40, 44, 52), 2));
    p.setBrush(QColor(52, 58, 68));
    p.drawRoundedRect(bezel, 6, 6);
    QLinearGradient glass(0, 58, 0, 122);
    glass.setColorAt(0, QColor(235, 248, 255));
    glass.setColorAt(1, QColor(150, 205, 240));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawRect(bezel.adjusted(7, 7, -7, -9));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(QRectF(60, 96, 76, 9));
    p.setBrush(QColor(60, 190, 90));
    p.drawRect(QRectF(61, 97, 50, 7));
    // The green arrow of the update above the bar.
    QPainterPath arrow;
    arrow.moveTo(93, 66);
    arrow.lineTo(103, 66);
    arrow.lineTo(103, 76);
    arrow.lineTo(110, 76);
    arrow.lineTo(98, 89);
    arrow.lineTo(86, 76);
    arrow.lineTo(93, 76);
    arrow.closeSubpath();
    p.setBrush(QColor(40, 170, 70));
    p.drawPath(arrow);

    // Keyboard deck seen from the front, and its front edge.
    QPolygonF deck({QPointF(38, 128), QPointF(158, 128), QPointF(176, 148), QPointF(20, 148)});
    QLinearGradient metal(0, 128, 0, 148);
    metal.setColorAt(0, QColor(225, 230, 236));
    metal.setColorAt(1, QColor(175, 184, 194));
    p.setPen(QPen(QColor(90, 100, 112), 1.5));
    p.setBrush(metal);
    p.drawPolygon(deck);
    p.setBrush(QColor(140, 150, 162));
    p.drawRoundedRect(QRectF(20, 148, 156, 6), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 160, 172));
    // Two rows of keys and the space bar, narrowing toward the back.
    p.drawRect(QRectF(44, 131, 108, 4));
    p.drawRect(QRectF(38, 137, 120, 4));
    p.setBrush(QColor(200, 206, 214));
    p.drawRoundedRect(QRectF(80, 143, 36, 3.5), 1.5, 1.5);

    // USB cable from the laptop's side down to the plug.
    QPainterPath cable;
    cable.moveTo(172, 140);
    cable.cubicTo(190, 140, 192, 162, 170, 164);
    cable.cubicTo(150, 166, 146, 166, 146, 172);
    p.setPen(QPen(QColor(40, 44, 52), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cable);
    // The plug: a moulded body and the metal shell with its two windows.
    p.setPen(QPen(QColor(30, 34, 40), 1.5));
    p.setBrush(QColor(60, 66, 76));
    p.drawRoundedRect(QRectF(134, 170, 24, 16), 3, 3);
    QLinearGradient shell(128, 0, 164, 0);
    shell.setColorAt(0, QColor(170, 178, 188));
    shell.setColorAt(0.5, QColor(240, 244, 248));
    shell.setColorAt(1, QColor(160, 168, 178));
    p.setBrush(shell);
    p.drawRect(QRectF(137, 186, 18, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 66, 76));
    p.drawRect(QRectF(140, 189, 4, 3));
    p.drawRect(QRectF(148, 189, 4, 3));
    p.end();
    return image;
}

// The maker's logo: a blue badge with a charge bolt and the name "Orvik" in
// stroked white letters (drawn, not typeset, so no font is needed).
QImage makerLogo() {
    QImage image = blank(171, 41);
    QPainter p;
    begin(p, image);
    const QRectF badge(2, 3, 35, 35);
    QLinearGradient blue(0, 3, 0, 38);
    blue.setColorAt(0, QColor(110, 193, 248));
    blue.setColorAt(1, STRIP_BLUE);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(badge, 8, 8);
    QPolygonF bolt({QPointF(23, 7), QPointF(11, 22), QPointF(18.5, 22), QPointF(15, 34), QPointF(28, 17.5),
                    QPointF(20.5, 17.5), QPointF(24.5, 7)});
    p.setBrush(WHITE);
    p.drawPolygon(bolt);

    const qreal baseline = 34;
    const qreal capTop = 7;
    const qreal xTop = 17;
    p.setPen(roundPen(WHITE, 4));
    p.setBrush(Qt::NoBrush);
    // O
    p.drawEllipse(QRectF(48, capTop + 2, 24, baseline - capTop - 2));
    // r
    p.drawLine(QPointF(82, xTop), QPointF(82, baseline));
    QPainterPath shoulder;
    shoulder.moveTo(82, 26);
    shoulder.cubicTo(82, 19, 87, xTop, 94, xTop + 1);
    p.drawPath(shoulder);
    // v
    p.drawPolyline(QPolygonF({QPointF(99, xTop), QPointF(107.5, baseline), QPointF(116, xTop)}));
    // i
    p.drawLine(QPointF(123, xTop), QPointF(123, baseline));
    p.setPen(Qt::NoPen);
    p.setBrush(BUTTON_BLUE);
    p.drawEllipse(QPointF(123, 9.5), 3, 3);
    p.setPen(roundPen(WHITE, 4));
    p.setBrush(Qt::NoBrush);
    // k
    p.drawLine(QPointF(132, capTop), QPointF(132, baseline));
    p.drawLine(QPointF(145, xTop), QPointF(133, 27));
    p.drawLine(QPointF(137.5, 24), QPointF(146, baseline));
    p.end();
    return image;
}

// The program icon: the blue badge with a white battery and the green arrow,
// drawn on a grid of 32 and scaled to size.
QImage programIcon(int size = 32) {
    QImage image = blank(size, size);
    QPainter p;
    begin(p, image);
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient blue(0, 0, 0, 32);
    blue.setColorAt(0, QColor(110, 193, 248));
    blue.setColorAt(1, STRIP_BLUE);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    // Battery body and terminal.
    p.setPen(QPen(WHITE, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(9, 8, 14, 20), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(WHITE);
    p.drawRect(QRectF(13, 5, 6, 3));
    // Charge arrow going down into it.
    QPainterPath arrow;
    arrow.moveTo(14, 11);
    arrow.lineTo(18, 11);
    arrow.lineTo(18, 17);
    arrow.lineTo(21, 17);
    arrow.lineTo(16, 24);
    arrow.lineTo(11, 17);
    arrow.lineTo(14, 17);
    arrow.closeSubpath();
    p.setBrush(QColor(90, 220, 100));
    p.drawPath(arrow);
    p.end();
    return image;
}

// Each picture enlarged four times, on the strip's blue and on the window's grey.
QImage previewSheet(const QList<QImage>& pictures) {
    constexpr int scale = 4;
    constexpr int gap = 8;
    int width = gap;
    int height = 0;
    for (const QImage& picture : pictures) {
        width += picture.width() * scale + gap;
        height = qMax(height, picture.height() * scale);
    }
    QImage sheet(width, 2 * height + 3 * gap, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    p.fillRect(QRect(0, 0, width, height + gap + gap / 2), STRIP_BLUE);
    p.fillRect(QRect(0, height + gap + gap / 2, width, height + gap + gap / 2), QColor(72, 72, 72));
    int x = gap;
    for (const QImage& picture : pictures) {
        const QImage big = picture.scaled(picture.size() * scale);
        p.drawImage(x, gap, big);
        p.drawImage(x, 2 * gap + height, big);
        x += big.width() + gap;
    }
    p.end();
    return sheet;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool savePng(const QImage& image, const QString& path) {
    return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--hicolor")) {
        // The freedesktop icon theme's layout: <size>x<size>/apps/<name>.png.
        bool ok = true;
        for (int size : {32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
            const QString path = folder + QStringLiteral("/voltrim.png");
            if (!QDir().mkpath(folder) || !savePng(programIcon(size), path)) {
                err << "cannot write " << path << "\n";
                ok = false;
            }
        }
        return ok ? 0 : 1;
    }
    if (args.size() != 3 && args.size() != 4) {
        err << "usage: voltrim-drawimages <images folder> <program icon file> [preview.png]\n"
               "       voltrim-drawimages --hicolor <icon theme folder>\n";
        return 2;
    }
    const QDir images(args.at(1));
    if (!images.exists() && !QDir().mkpath(images.path())) {
        err << "cannot create " << images.path() << "\n";
        return 1;
    }

    struct Png {
        const char* name;
        QImage image;
    };
    const Png pngs[] = {
        {"Exit_3.png", cross()},      {"Line_3.png", bar()},     {"Computer.png", computer()},
        {"Orvik_2.png", makerLogo()}, {"Down.png", downArrow()}, {"Earth.png", globe()},
        {"Exit.png", ringedCross()},
    };
    struct Ico {
        const char* name;
        QImage image;
    };
    const Ico icos[] = {
        {"Open_2.ico", openFolder()},
        {"Updata_2.ico", circularArrow()},
        {"Language_2.ico", globeWithContinents()},
    };

    bool ok = true;
    for (const Png& png : pngs) {
        const QString path = images.filePath(QLatin1String(png.name));
        if (!savePng(png.image, path)) {
            err << "cannot write " << path << "\n";
            ok = false;
        }
    }
    for (const Ico& ico : icos) {
        const QString path = images.filePath(QLatin1String(ico.name));
        if (!writeFile(path, icoFileBytes(ico.image))) {
            err << "cannot write " << path << "\n";
            ok = false;
        }
    }
    if (!writeFile(args.at(2), icoFileBytes(programIcon()))) {
        err << "cannot write " << args.at(2) << "\n";
        ok = false;
    }
    if (args.size() == 4) {
        QList<QImage> pictures;
        for (const Ico& ico : icos) {
            pictures << ico.image;
        }
        for (const Png& png : pngs) {
            if (png.image.width() <= 32) {
                pictures << png.image;
            }
        }
        pictures << programIcon();
        if (!previewSheet(pictures).save(args.at(3), "PNG") ||
            !previewSheet({computer(), makerLogo()})
                 .save(QString(args.at(3)).replace(".png", "-large.png"), "PNG")) {
            err << "cannot write " << args.at(3) << "\n";
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
