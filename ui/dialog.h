// The program's one window: frameless, with its own title strip, the command
// buttons, the picture, the text area and the progress bar of an update.
#pragma once

#include "hidlayer.h"
#include "texttable.h"

#include <QDialog>
#include <QPoint>
#include <QString>

class CFrameCodec;
class DownloadThread;
class Ui_Dialog;

class Dialog : public QDialog {
    Q_OBJECT

public:
    // Updates run on link: the process's default link unless another is given
    // (the demo's and the tests' simulated charger).
    explicit Dialog(QWidget* parent = nullptr, HidLink& link = defaultHidLink());
    ~Dialog() override;

    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Read-only views for tools and tests; the window's state changes only
    // through its commands.
    Ui_Dialog* form() const { return ui; }
    bool isBusy() const { return busy; }
    bool isFileLoaded() const { return fileLoaded; }
    const QString& chosenFile() const { return fileName; }
    const CFrameCodec* headerCodec() const { return codec; }
    const DownloadThread* latestWorker() const { return downloadThread; }

    // Drags the window by its title strip (label_Title and frame).
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Not a slot (the window's slots are its commands'), but connected as one.
    // The system asks the program to end (a signal, or the session ending): an
    // update under way is stopped at its next wait and waited for, so that it
    // is recorded as stopped; then the program ends with 128 plus the number.
    void endSession(int signalNumber);

private slots:
    void on_pushButton_Update_clicked();
    void on_pushButton_Exit_clicked();
    void on_pushButton_Open_clicked();
    void on_pushButton_MinWindow_clicked();
    void on_pushButton_Language_clicked();

protected slots:
    void openUrl(QString url);

private slots:
    void RxPercent(int value);
    void RxMsg(QString str);
    void Rxresult(int Value);

protected:
#ifdef Q_OS_WIN
    // While an update runs, a log-off or shut-down is held with a reason the
    // user sees; if it goes ahead, the update is stopped and recorded first.
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
#endif
    // Escape and the system's close command end a dialog through reject(); while
    // an update runs they are refused, so a running worker is never destroyed.
    void reject() override;

private:
    // Button and heading texts: two spaces, then the table text.
    static QString indented(Text text);
    // The commands' shortcuts, and accessible names, descriptions and
    // tooltips with the shortcuts in the current language; after every
    // change of the buttons' texts.
    void showControlTexts();
    void startDownload();

    bool fileLoaded = false;
    CFrameCodec* codec = nullptr; // used by Open for the header CRC only
    QString fileName;
    QPoint lastMousePos;
    bool dragging = false;
    bool busy = false; // an update runs; Open, Language, Exit and Update refuse
    // The result box of the last update is open. It does not block the window's
    // buttons, so Update refuses: an update under it would look finished.
    bool resultBoxOpen = false;
    Ui_Dialog* ui = nullptr;
    // The latest worker, a child object of the window. Its thread has ended
    // once its result came; it holds neither image nor charger then, and the
    // next update deletes it.
    DownloadThread* downloadThread = nullptr;
    HidLink& deviceLink;
    QString logText;
    QString summaryText;
};
