// Renders the main window in English and in Chinese and a message box over it
// to PNG files, without a display, for checking the layout by eye.
//
//   voltrim-snapshot [output folder]
//
// The default folder is snapshots/ in the build directory.
#include "dialog.h"
#include "messagebox.h"
#include "texttable.h"
#include "ui_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTextStream>

namespace {

// What the Language command shows while no image file is loaded.
void showTexts(Dialog& window, int language) {
    textTable.setLanguage(language);
    Ui_Dialog* form = window.form();
    form->label_ReleaseNote->setText(QStringLiteral("  ") + textTable.getText(4));
    form->textEdit->setText(textTable.getText(5));
    form->pushButton_Update->setText(QStringLiteral("  ") + textTable.getText(0));
    form->pushButton_Open->setText(QStringLiteral("  ") + textTable.getText(1));
    form->pushButton_Language->setText(QStringLiteral("  ") + textTable.getText(3));
}

bool save(QWidget& window, const QDir& folder, const char* name, QTextStream& out) {
    const QString path = folder.filePath(QLatin1String(name));
    if (!window.grab().save(path, "PNG")) {
        out << "cannot write " << path << "\n";
        return false;
    }
    out << path << "\n";
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    const QDir folder(args.size() > 1 ? args.at(1) : QStringLiteral(VOLTRIM_SNAPSHOT_DIR));
    if (!QDir().mkpath(folder.path())) {
        out << "cannot create " << folder.path() << "\n";
        return 1;
    }

    // As the program starts it.
    Dialog window;
    window.setWindowTitle(QStringLiteral("Voltrim V2"));
    window.setFixedSize(window.width(), window.height());
    window.show();
    QApplication::processEvents();

    bool ok = save(window, folder, "window-en.png", out);
    showTexts(window, 1);
    ok = save(window, folder, "window-zh.png", out) && ok;
    showTexts(window, 0);

    Messagebox box(&window, textTable.getText(27), textTable.getText(29));
    centreBox(&window, &box);
    box.show();
    QApplication::processEvents();
    ok = save(window, folder, "messagebox.png", out) && ok;
    return ok ? 0 : 1;
}
