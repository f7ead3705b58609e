#include "messagebox.h"

#include "controltexts.h"
#include "framelesswindow.h"
#include "ui_messagebox.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

Messagebox::Messagebox(QWidget* parent, const QString& title, const QString& text)
    : QDialog(parent, Qt::WindowFlags()), lastMousePos(0, 0), dragging(false), ui(new Ui_Messagebox) {
    ui->setupUi(this);

    setTealWindowBrush(this);

    ui->label->setText(text);
    ui->label_title->setText(title);
    // Replaces the form's white text: the message is drawn in the palette's text colour.
    ui->label->setStyleSheet(QStringLiteral(".QLabel{background-color:rgb(110, 110, 110);}"));

    ui->label_title->installEventFilter(this);
    ui->frame->installEventFilter(this);

    // With a parent and no window type left in the flags, Qt makes the box a
    // child widget of the main window: drawn inside it, no task-bar entry,
    // positioned in the main window's coordinates.
    setWindowFlags(Qt::FramelessWindowHint);

    // The glyph in the strip looks like a close button, so it acts as one.
    connect(ui->pushButton_2, &QPushButton::clicked, this, &QWidget::close);

    // "Ok" has the keyboard focus once the box shows, so that Return or Space
    // closes the box: a box that only the mouse could close would leave a
    // keyboard user's Update refused for good after the first result.
    ui->pushButton->setFocus();

    // "Ok" names itself; the glyph has no text a screen reader could say.
    ui->pushButton->setAccessibleDescription(controlText(ControlText::BoxOkDescription));
    ui->pushButton_2->setAccessibleName(controlText(ControlText::BoxCloseName));
    ui->pushButton_2->setAccessibleDescription(controlText(ControlText::BoxCloseDescription));
}

Messagebox::~Messagebox() {
    delete ui;
}

void Messagebox::update() {
    close();
}

void Messagebox::on_pushButton_clicked() {
    close();
}

bool Messagebox::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == ui->label_title || watched == ui->frame) &&
        dragByTitleStrip(this, event, dragging, lastMousePos))
        return true;
    return QDialog::eventFilter(watched, event);
}

void centreBox(QWidget* window, QWidget* box) {
    const QRect outer = window->geometry();
    const QRect inner = box->geometry();
    box->move((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2);
}

void showMessagebox(QWidget* window, const QString& title, const QString& text) {
    Messagebox box(window, title, text);
    centreBox(window, &box);
    box.exec();
}
