// The main window itself: its form, styles, texts and icons, and what it takes down when it goes.
#include "dialog.h"

#include "controltexts.h"
#include "downloadthread.h"
#include "framecodec.h"
#include "framelesswindow.h"
#include "texttable.h"
#include "ui_dialog.h"

#include <QFrame>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

namespace {

const char* const COMMAND_BUTTON_STYLE =
    ".QPushButton{background-color:rgb(44, 166, 224);color: white;border-style:solid;border-width: 8px;"
    "border-color:rgb(44, 166, 224);}"
    ".QPushButton:hover{background-color:rgb(110, 193, 248); border-color:rgb(110, 193, 248);color: white;}"
    ".QPushButton{text-align: left}";

const char* const TEXT_AREA_STYLE =
    ".QTextEdit{border-style:solid;color:white;font: 12pt;background-color: rgb(72, 72, 72);}";

// The window's commands from the keyboard. The buttons never take the focus,
// so each has a shortcut of its own; a shortcut clicks its button, and the
// click obeys the refusals a mouse click obeys. None of the keys is one the
// read-only text area uses (Ctrl+A, Ctrl+C, the arrows, the page keys), and
// none is Return, Space or Escape.
struct Command {
    QPushButton* Ui_Dialog::*button;
    const char* keys; // portable text, as QKeySequence reads it
    ControlText name;
    ControlText description;
    ControlText tip;
};
const Command COMMANDS[] = {
    {&Ui_Dialog::pushButton_Open, "Ctrl+O", ControlText::OpenName, ControlText::OpenDescription,
     ControlText::OpenTip},
    {&Ui_Dialog::pushButton_Update, "Ctrl+U", ControlText::UpdateName, ControlText::UpdateDescription,
     ControlText::UpdateTip},
    {&Ui_Dialog::pushButton_Language, "Ctrl+L", ControlText::LanguageName, ControlText::LanguageDescription,
     ControlText::LanguageTip},
    {&Ui_Dialog::pushButton_MinWindow, "Ctrl+M", ControlText::MinimiseName, ControlText::MinimiseDescription,
     ControlText::MinimiseTip},
    {&Ui_Dialog::pushButton_Exit, "Ctrl+Q", ControlText::ExitName, ControlText::ExitDescription,
     ControlText::ExitTip},
};

} // namespace

QString Dialog::indented(Text text) {
    return QStringLiteral("  ") + textTable.getText(text);
}

Dialog::Dialog(QWidget* parent, HidLink& link) : QDialog(parent, Qt::WindowFlags()), deviceLink(link) {
    ui = new Ui_Dialog;
    ui->setupUi(this);

    // The style sheet's grey takes the Window role over once the flags change below.
    setTealWindowBrush(this);

    busy = false;
    fileLoaded = false;

    // Without a system frame the strip is the only place to drag the window from.
    ui->label_Title->installEventFilter(this);
    ui->frame->installEventFilter(this);

    // Without a parent the window stays top level, only without frame and title bar.
    setWindowFlags(Qt::FramelessWindowHint);

    fileName.clear();
    codec = new CFrameCodec(HOST_ADDRESS);

    ui->label_ReleaseNote->setText(indented(Text::OperationInstructions));
    ui->label_ReleaseNote->setStyleSheet(QStringLiteral("color:white"));

    ui->textEdit->setStyleSheet(QString::fromLatin1(TEXT_AREA_STYLE));
    ui->textEdit->setText(textTable.getText(Text::Instructions));

    ui->progressBar->setAlignment(Qt::AlignCenter);
    ui->progressBar->hide();

    ui->label_Netadr->setOpenExternalLinks(true);

    textTable.setLanguage(0);

    struct CommandButton {
        QPushButton* button;
        const char* icon;
        Text text;
    };
    const CommandButton commandButtons[] = {
        {ui->pushButton_Open, ":/icon/Images/Open_2.ico", Text::Open},
        {ui->pushButton_Update, ":/icon/Images/Updata_2.ico", Text::Update},
        {ui->pushButton_Language, ":/icon/Images/Language_2.ico", Text::OtherLanguage},
    };
    for (const CommandButton& c : commandButtons) {
        c.button->setIconSize(QSize(32, 32));
        c.button->setIcon(QIcon(QString::fromLatin1(c.icon)));
        c.button->setText(indented(c.text));
        c.button->setFlat(true);
        c.button->setStyleSheet(QString::fromLatin1(COMMAND_BUTTON_STYLE));
    }

    showControlTexts();
}

void Dialog::showControlTexts() {
    for (const Command& c : COMMANDS) {
        QPushButton* button = ui->*c.button;
        // setText gives a button the mnemonic of its text as its shortcut, none
        // for ours: the shortcut is set again after every change of the texts.
        button->setShortcut(QKeySequence(QString::fromLatin1(c.keys), QKeySequence::PortableText));
        button->setAccessibleName(controlText(c.name));
        button->setAccessibleDescription(controlText(c.description));
        button->setToolTip(controlText(c.tip).arg(button->shortcut().toString(QKeySequence::NativeText)));
    }
    ui->textEdit->setAccessibleName(controlText(ControlText::TextAreaName));
    ui->textEdit->setAccessibleDescription(controlText(ControlText::TextAreaDescription));
    ui->progressBar->setAccessibleName(controlText(ControlText::ProgressName));
    ui->progressBar->setAccessibleDescription(controlText(ControlText::ProgressDescription));
    ui->label_Netadr->setAccessibleName(controlText(ControlText::LinkName));
    ui->label_Netadr->setAccessibleDescription(controlText(ControlText::LinkDescription));
}

Dialog::~Dialog() {
    // The window can go while an update runs (the application quits at the end
    // of a session). Its worker is stopped and waited for before anything is
    // taken down, so no worker still runs while the others, children of the
    // window too, close their handles on the link.
    const QList<DownloadThread*> workers =
        findChildren<DownloadThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (DownloadThread* worker : workers)
        worker->requestStop();
    for (DownloadThread* worker : workers)
        worker->wait();
    delete codec;
    delete ui;
}
