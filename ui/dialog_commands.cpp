// The window's commands, its dragging and its side of an update.
#include "dialog.h"

#include "ui_dialog.h"

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    // Dragging by the title strip comes with the window commands.
    return QDialog::eventFilter(watched, event);
}

void Dialog::on_pushButton_Update_clicked() {
    // The Update command comes with the update work.
}

void Dialog::on_pushButton_Exit_clicked() {
    // The Exit command comes with the window commands.
}

void Dialog::on_pushButton_Open_clicked() {
    // The Open command comes with the window commands.
}

void Dialog::on_pushButton_MinWindow_clicked() {
    // The Minimise command comes with the window commands.
}

void Dialog::on_pushButton_Language_clicked() {
    // The Language command comes with the window commands.
}

void Dialog::openUrl(QString url) {
    // Opening an address comes with the window commands.
    Q_UNUSED(url);
}

void Dialog::RxPercent(int value) {
    // The progress display comes with the update work.
    Q_UNUSED(value);
}

void Dialog::RxMsg(QString str) {
    // The update log comes with the update work.
    Q_UNUSED(str);
}

void Dialog::Rxresult(int Value) {
    // The result box comes with the update work.
    Q_UNUSED(Value);
}

void Dialog::startDownload() {
    // Starting the worker comes with the update work.
}
