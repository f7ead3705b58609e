// The window's commands, its dragging and its side of an update.
#include "dialog.h"

#include "downloadthread.h"
#include "framelesswindow.h"
#include "messagebox.h"
#include "prgimage.h"
#include "texttable.h"
#include "ui_dialog.h"
#include "updaterecord.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>

#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Titles of the result box: the same in both languages.
const char* const RESULT_OK_TITLE = u8"提示";
const char* const RESULT_FAILED_TITLE = u8"错误";

constexpr int PROGRESS_MAX = 100;

} // namespace

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == static_cast<QObject*>(ui->label_Title) || watched == static_cast<QObject*>(ui->frame)) &&
        dragByTitleStrip(this, event, dragging, lastMousePos))
        return true;
    return QDialog::eventFilter(watched, event);
}

void Dialog::on_pushButton_Open_clicked() {
    if (busy)
        return;
    fileName =
        QFileDialog::getOpenFileName(this, textTable.getText(Text::Open), QString(), tr("prg (*.prg)"));
    if (fileName.isEmpty())
        return;

    // Only the header is read, here on the window's thread: the update reads
    // and checks the whole file on its own. A path that names no regular file
    // (a FIFO, a device, a folder) cannot be opened as an image.
    QByteArray start;
    if (!readPrgFileStart(fileName, start)) {
        QApplication::beep();
        showMessagebox(this, textTable.getText(Text::Error), textTable.getText(Text::FileOpeningFailure));
        return;
    }

    PrgHeader header;
    if (!readPrgHeader(*codec, start, header)) {
        QApplication::beep();
        showMessagebox(this, textTable.getText(Text::Error), textTable.getText(Text::IllegalFile));
        return;
    }
    summaryText = prgSummaryText(fileName, header);
    ui->textEdit->setText(summaryText);
    fileLoaded = true;
    ui->label_ReleaseNote->setText(indented(Text::FirmwareInfo));
}

void Dialog::on_pushButton_Language_clicked() {
    if (busy)
        return;
    textTable.setLanguage(textTable.nextLanguage());
    if (fileLoaded) {
        ui->label_ReleaseNote->setText(indented(Text::FirmwareInfo));
    } else {
        ui->label_ReleaseNote->setText(indented(Text::OperationInstructions));
        ui->textEdit->setText(textTable.getText(Text::Instructions));
    }
    ui->pushButton_Update->setText(indented(Text::Update));
    ui->pushButton_Open->setText(indented(Text::Open));
    ui->pushButton_Language->setText(indented(Text::OtherLanguage));
    showControlTexts();
}

void Dialog::on_pushButton_MinWindow_clicked() {
    setWindowState(Qt::WindowMinimized);
}

void Dialog::on_pushButton_Exit_clicked() {
    if (busy)
        return;
    std::exit(0);
}

void Dialog::openUrl(QString url) {
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void Dialog::reject() {
    if (busy)
        return;
    QDialog::reject();
}

void Dialog::on_pushButton_Update_clicked() {
    if (busy || resultBoxOpen)
        return;
    if (fileName.isEmpty()) {
        QApplication::beep();
        showMessagebox(this, textTable.getText(Text::Warning), textTable.getText(Text::PleaseSelectFile));
        return;
    }
    startDownload();
}

void Dialog::startDownload() {
    // The last update's worker has ended and its result was shown.
    delete downloadThread;
    downloadThread = new DownloadThread(this, fileName, deviceLink);
    // Connected first, so the record is written before the result box shows.
    new UpdateRecorder(downloadThread, fileName, QCoreApplication::applicationName());
    connect(downloadThread, &DownloadThread::resultPercent, this, &Dialog::RxPercent);
    connect(downloadThread, &DownloadThread::resultMsg, this, &Dialog::RxMsg);
    connect(downloadThread, &DownloadThread::result, this, &Dialog::Rxresult);
    busy = true;
    downloadThread->start(QThread::InheritPriority);
    logText.clear();
}

void Dialog::endSession(int signalNumber) {
    if (busy && downloadThread != nullptr) {
        downloadThread->requestStop();
        // The worker writes its record before it ends.
        downloadThread->wait();
    }
    QCoreApplication::exit(128 + signalNumber);
}

#ifdef Q_OS_WIN
bool Dialog::nativeEvent(const QByteArray& eventType, void* message, long* result) {
    const MSG* msg = static_cast<const MSG*>(message);
    // The message's own window: winId() here would make the native window
    // again while it is being made, and recurse until the stack ends.
    const HWND window = msg->hwnd;
    if (msg->message == WM_QUERYENDSESSION && busy) {
        ShutdownBlockReasonCreate(window,
                                  L"Voltrim is replacing a charger's firmware. Ending now would leave the "
                                  L"charger without one until it is updated again.");
        *result = FALSE;
        return true;
    }
    if (msg->message == WM_ENDSESSION) {
        ShutdownBlockReasonDestroy(window);
        if (msg->wParam == TRUE && busy && downloadThread != nullptr) {
            downloadThread->requestStop();
            downloadThread->wait();
        }
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif

void Dialog::RxPercent(int value) {
    ui->progressBar->setValue(value > PROGRESS_MAX ? PROGRESS_MAX : value);
    ui->progressBar->show();
}

void Dialog::RxMsg(QString str) {
    logText += str;
    ui->textEdit->setPlainText(logText);
}

void Dialog::Rxresult(int Value) {
    QString title;
    QString text;
    if (Value != 0) {
        title = QString::fromUtf8(RESULT_OK_TITLE);
        text = textTable.getText(Text::UpgradeSuccessful);
    } else {
        QApplication::beep();
        title = QString::fromUtf8(RESULT_FAILED_TITLE);
        text = textTable.getText(Text::UpgradeFailed);
    }
    busy = false;
#ifdef Q_OS_WIN
    ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(winId()));
#endif
    resultBoxOpen = true;
    showMessagebox(this, title, text);
    resultBoxOpen = false;
    ui->textEdit->setPlainText(summaryText);
    ui->progressBar->hide();
}
