/*
 * Builds the fixed-pixel layout of a message dialog. setupUi creates each widget as a child of the
 * dialog or of the title strip, so Qt deletes it with its parent, then has retranslateUi fill in
 * the texts and connects slots by name last. retranslateUi dereferences the widget pointers, so it
 * can run only after setupUi has set them.
 */
#include "ui_messagebox.h"

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

namespace {

// Microsoft YaHei by its Chinese name, as Windows lists it.
const char* const YAHEI = u8"微软雅黑";

QFont yaheiFont(int pointSize) {
    QFont font;
    font.setFamily(QString::fromUtf8(YAHEI));
    font.setPointSize(pointSize);
    return font;
}

} // namespace

void Ui_Messagebox::setupUi(QDialog* box) {
    if (box->objectName().isEmpty()) {
        box->setObjectName(QStringLiteral("Messagebox"));
    }
    box->resize(280, 227);
    box->setStyleSheet(QStringLiteral("background-color: rgb(110,110,110);"));

    pushButton = new QPushButton(box);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setGeometry(QRect(80, 150, 120, 60));
    pushButton->setFont(yaheiFont(16));

    label = new QLabel(box);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(QRect(0, 40, 281, 91));
    label->setFont(yaheiFont(12));
    label->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));
    label->setAlignment(Qt::AlignCenter);

    // Wider than the box, clipped at its right edge.
    frame = new QFrame(box);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setGeometry(QRect(0, 0, 371, 41));
    // A style sheet also applies to child widgets, so this blue replaces the box's grey for the
    // title label as well.
    frame->setStyleSheet(QStringLiteral("background-color: rgb(14, 110, 185);"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);

    pushButton_2 = new QPushButton(frame);
    pushButton_2->setObjectName(QStringLiteral("pushButton_2"));
    pushButton_2->setGeometry(QRect(10, 10, 20, 20));
    pushButton_2->setStyleSheet(QStringLiteral("border-image: url(:/icon/Images/Exit.png);"));

    label_title = new QLabel(frame);
    label_title->setObjectName(QStringLiteral("label_title"));
    label_title->setGeometry(QRect(40, 0, 261, 40));
    label_title->setFont(yaheiFont(12));
    label_title->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));

    retranslateUi(box);
    // Matches slots of box such as on_pushButton_clicked to its children by object name, so it has
    // to follow the setObjectName calls above, and a renamed object needs its slot renamed too.
    QMetaObject::connectSlotsByName(box);
}

// Calling this again puts the placeholder texts back over whatever label and label_title show by
// then.
void Ui_Messagebox::retranslateUi(QDialog* box) {
    box->setWindowTitle(QStringLiteral("Dialog"));
    pushButton->setText(QStringLiteral("Ok"));
    label->setText(QStringLiteral("TextLabel"));
    pushButton_2->setText(QString());
    label_title->setText(QStringLiteral("TextLabel"));
}
