/*
 * Builds the main window's widgets at fixed pixel positions, without a layout, so a changed
 * rectangle has to be checked against its neighbours by hand. setupUi() creates the widgets
 * through small helpers that set name, geometry and font, lets retranslateUi() fill in the first
 * texts, and connects the window's slots last. Each widget has the window or the title strip as
 * its Qt parent, which deletes it. The command buttons and the heading stay empty here, since
 * their texts depend on the language and come from the window's own code.
 */
#include "ui_dialog.h"

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

// The company line's label is one line of the font high, so the line is in
// capitals: descenders would be cut where a wider fallback font replaces NSimSun.
const char* const MAKER_COMPANY_LINE = u8"ORVIK POWER TECHNOLOGY CO., LTD. \u2014 CHARGERS FOR EVERY BATTERY";
// The sign is stored as two UTF-8 bytes, so the text has to be read with fromUtf8(); fromLatin1()
// would show two characters for it.
const char* const MAKER_LEGAL_NOTICE = u8"\u00A9 2026 Orvik Power Technology Co., Ltd.";
const char* const MAKER_WEB_ADDRESS = "https://www.orvik-power.com";
// The footer is 185 pixels wide: the link shows the address without its scheme.
const char* const MAKER_WEB_ADDRESS_SHOWN = "www.orvik-power.com";

namespace {

// The families are the Windows fonts Microsoft YaHei, NSimSun and SimSun,
// requested by their Chinese names as Windows lists them; elsewhere Qt's font
// matching substitutes a font that has the glyphs.
const char* const YAHEI = u8"微软雅黑";
const char* const NSIMSUN = u8"新宋体";
const char* const SIMSUN = u8"宋体";
// Points follow the screen's resolution while the form's rectangles are in pixels: at 96 dots per
// inch 12 points are 12 * 96 / 72 = 16 pixels, just the height of the company line's label.
constexpr int FORM_FONT_PT = 12;

void setRequestedFont(QWidget* widget, const char* family) {
    QFont font;
    font.setFamily(QString::fromUtf8(family));
    font.setPointSize(FORM_FONT_PT);
    widget->setFont(font);
}

// The blank before align belongs to the argument, so the tag stays well formed without it: centred
// gives <p align="center" style=...>, otherwise <p style=...>. The zero margin keeps the paragraph
// from pushing the picture down in its label.
QString pictureHtml(const char* resourcePath, bool centred) {
    return QStringLiteral("<html><head/><body><p%1 style=\"margin:0px;\"><img src=\"%2\"/></p></body></html>")
        .arg(centred ? QStringLiteral(" align=\"center\"") : QString(), QLatin1String(resourcePath));
}

QFrame* makeRule(QWidget* parent, const char* name, const QRect& geometry, QFrame::Shape shape,
                 QFrame::Shadow shadow, const char* styleSheet) {
    auto* rule = new QFrame(parent);
    rule->setObjectName(QString::fromLatin1(name));
    rule->setGeometry(geometry);
    rule->setStyleSheet(QString::fromLatin1(styleSheet));
    rule->setFrameShape(shape);
    rule->setFrameShadow(shadow);
    return rule;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    setRequestedFont(label, NSIMSUN);
    return label;
}

QPushButton* makeCommandButton(QWidget* parent, const char* name, const QRect& geometry) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    setRequestedFont(button, YAHEI);
    // Keyboard focus would draw a focus frame on the flat blue buttons.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(32, 32));
    button->setFlat(true);
    return button;
}

const char* const WHITE_TEXT = "color: rgb(255, 255, 255);";
const char* const STRIP_BLUE = "background-color: rgb(14, 110, 185);";

} // namespace

void Ui_Dialog::setupUi(QDialog* window) {
    if (window->objectName().isEmpty()) {
        window->setObjectName(QStringLiteral("Dialog"));
    }
    window->resize(889, 555);
    QSizePolicy sizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // setSizePolicy() replaces the whole policy, so the flag is carried over from the old one; a
    // new QSizePolicy has it off.
    sizePolicy.setHeightForWidth(window->sizePolicy().hasHeightForWidth());
    window->setSizePolicy(sizePolicy);
    // A sheet without a selector also applies to the children, which therefore start with this
    // grey. A child's own sheet wins over it: that is how the strip becomes blue, together with
    // the labels in it.
    window->setStyleSheet(QStringLiteral("background-color: rgb(72, 72, 72);"));

    pushButton_Open = makeCommandButton(window, "pushButton_Open", QRect(40, 210, 141, 51));
    pushButton_Update = makeCommandButton(window, "pushButton_Update", QRect(40, 320, 141, 50));
    label_Icon = makeLabel(window, "label_Icon", QRect(250, 200, 231, 241));
    line = makeRule(window, "line", QRect(40, 140, 831, 20), QFrame::HLine, QFrame::Sunken,
                    "border-top: 1px solid white; ");
    label_Icon_2 = makeLabel(window, "label_Icon_2", QRect(40, 90, 171, 41));
    label_ReleaseNote = makeLabel(window, "label_ReleaseNote", QRect(520, 210, 261, 21));
    label_ReleaseNote->setStyleSheet(QStringLiteral("color:white"));
    // One pixel wide, so this horizontal line shows as a vertical white rule.
    line_2 = makeRule(window, "line_2", QRect(220, 230, 1, 241), QFrame::HLine, QFrame::Sunken,
                      "border: 1px solid white; \n");
    line_3 = makeRule(window, "line_3", QRect(510, 240, 281, 20), QFrame::HLine, QFrame::Sunken,
                      "border-top: 1px solid white; ");
    label_3 = makeLabel(window, "label_3", QRect(20, 520, 431, 21));
    label_3->setStyleSheet(QString::fromLatin1(WHITE_TEXT));

    // The title strip is two pixels wider than the window and is clipped at its edge.
    frame = new QFrame(window);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setGeometry(QRect(0, 0, 891, 41));
    frame->setStyleSheet(QString::fromLatin1(STRIP_BLUE));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    // Children of frame are placed in its coordinates. They equal the window's only because the
    // strip sits at (0, 0).
    label_Icon_4 = makeLabel(frame, "label_Icon_4", QRect(10, 5, 26, 31));
    // The label covers x 50 to 810 of the strip and gets the mouse events there before frame does,
    // which is why the window's event filter has to watch both for dragging.
    label_Title = makeLabel(frame, "label_Title", QRect(50, 0, 761, 40));
    // Tracking also delivers moves with no button held; dragByTitleStrip() swallows those without
    // moving the window.
    label_Title->setMouseTracking(true);
    label_Title->setStyleSheet(QString::fromLatin1(WHITE_TEXT));
    pushButton_Exit = new QPushButton(frame);
    pushButton_Exit->setObjectName(QStringLiteral("pushButton_Exit"));
    pushButton_Exit->setGeometry(QRect(855, 5, 32, 32));
    // A border image is stretched to the button's rectangle, whatever the picture's own size.
    pushButton_Exit->setStyleSheet(QStringLiteral("border-image: url(:/icon/Images/Exit_3.png);"));
    pushButton_MinWindow = new QPushButton(frame);
    pushButton_MinWindow->setObjectName(QStringLiteral("pushButton_MinWindow"));
    pushButton_MinWindow->setGeometry(QRect(810, 5, 32, 32));
    pushButton_MinWindow->setStyleSheet(QStringLiteral("border-image: url(:/icon/Images/Line_3.png);"));
    // The title-bar buttons answer the mouse only. With the keyboard focus, or as
    // the dialog's default button, Return or Space would end the program.
    for (QPushButton* button : {pushButton_Exit, pushButton_MinWindow}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }

    // Ends at the same x as the rule below it: 220 + 651 = 40 + 831 = 871.
    label = makeLabel(window, "label", QRect(220, 115, 651, 16));
    label->setStyleSheet(QString::fromLatin1(WHITE_TEXT));
    label_Netadr = makeLabel(window, "label_Netadr", QRect(690, 520, 185, 20));
    label_Netadr->setStyleSheet(QString::fromLatin1(WHITE_TEXT));
    label_Icon_3 = makeLabel(window, "label_Icon_3", QRect(660, 520, 20, 20));

    textEdit = new QTextEdit(window);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    // Begins inside line_3's rectangle, which spans y 240 to 259, and covers the lower part of it
    // because it is created later. The rule's top edge at y 240 stays clear.
    textEdit->setGeometry(QRect(508, 248, 371, 201));
    setRequestedFont(textEdit, SIMSUN);
    // Stops only the user's typing; the window still replaces the text from code.
    textEdit->setReadOnly(true);

    // Stands between the two title-bar buttons, which span x 810 to 841 and 855 to 886. It is a
    // child of the window, not of frame, and has to be created after frame or the strip would hide
    // it.
    line_4 = makeRule(window, "line_4", QRect(850, 10, 1, 20), QFrame::VLine, QFrame::Plain,
                      "border: 1px solid white; \nbackground-color: rgb(14, 110, 185);");
    pushButton_Language = makeCommandButton(window, "pushButton_Language", QRect(40, 429, 141, 51));

    progressBar = new QProgressBar(window);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // Lies over the heading label_ReleaseNote: x 510 to 790 covers 520 to 780, y 210 to 232 covers
    // 210 to 230. While RxPercent() has the bar showing, the heading is hidden, and it appears
    // again once Rxresult() hides the bar.
    progressBar->setGeometry(QRect(510, 210, 281, 23));
    progressBar->setValue(24);

    retranslateUi(window);
    // Has to follow the creation of the widgets, because it searches the children that exist now;
    // a button made later would stay unconnected. A second setupUi() on the same window would
    // build a second set of widgets.
    QMetaObject::connectSlotsByName(window);
}

// Needs all the widgets, so it runs after they are made. Calling it again would empty the buttons
// and the heading, so the Language command sets its texts itself.
void Ui_Dialog::retranslateUi(QDialog* window) {
    window->setWindowTitle(QStringLiteral("Dialog"));
    pushButton_Open->setText(QString());
    pushButton_Update->setText(QString());
    label_Icon->setText(pictureHtml(":/icon/Images/Computer.png", true));
    label_Icon_2->setText(pictureHtml(":/icon/Images/Orvik_2.png", false));
    label_ReleaseNote->setText(QString());
    label_3->setText(QString::fromUtf8(MAKER_LEGAL_NOTICE));
    label_Icon_4->setText(pictureHtml(":/icon/Images/Down.png", true));
    label_Title->setText(QStringLiteral(
        "<html><head/><body><p><span style=\" font-size:18pt;\">Voltrim V2.0.5</span></p></body></html>"));
    pushButton_Exit->setText(QString());
    pushButton_MinWindow->setText(QString());
    label->setText(QString::fromUtf8(MAKER_COMPANY_LINE));
    // A click makes the label emit linkActivated with the href; QLabel opens a link on its own
    // only with openExternalLinks, which is not set here. The colour is given in the tag because
    // links are drawn in the palette's link colour, not in the label's white.
    label_Netadr->setText(QStringLiteral("<a href=\"%1\" style=\"color:white; text-decoration:none\">%2</a>")
                              .arg(QLatin1String(MAKER_WEB_ADDRESS), QLatin1String(MAKER_WEB_ADDRESS_SHOWN)));
    label_Icon_3->setText(pictureHtml(":/icon/Images/Earth.png", false));
    pushButton_Language->setText(QString());
}
