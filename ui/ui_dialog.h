// The main window's form: creates the widgets of the window with their
// geometry, fonts, style sheets and first contents, in Qt Designer's manner.
#pragma once

class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// The maker's lines in the window and the footer link's target and text.
extern const char* const MAKER_COMPANY_LINE;
extern const char* const MAKER_LEGAL_NOTICE;
extern const char* const MAKER_WEB_ADDRESS;
extern const char* const MAKER_WEB_ADDRESS_SHOWN;

class Ui_Dialog {
public:
    // Pointers in creation order; a later sibling is drawn above an earlier one.
    QPushButton* pushButton_Open = nullptr;
    QPushButton* pushButton_Update = nullptr;
    QLabel* label_Icon = nullptr;
    QFrame* line = nullptr;
    QLabel* label_Icon_2 = nullptr;
    QLabel* label_ReleaseNote = nullptr;
    QFrame* line_2 = nullptr;
    QFrame* line_3 = nullptr;
    QLabel* label_3 = nullptr;
    QFrame* frame = nullptr;
    QLabel* label_Icon_4 = nullptr;
    QLabel* label_Title = nullptr;
    QPushButton* pushButton_Exit = nullptr;
    QPushButton* pushButton_MinWindow = nullptr;
    QLabel* label = nullptr;
    QLabel* label_Netadr = nullptr;
    QLabel* label_Icon_3 = nullptr;
    QTextEdit* textEdit = nullptr;
    QFrame* line_4 = nullptr;
    QPushButton* pushButton_Language = nullptr;
    QProgressBar* progressBar = nullptr;

    // Builds the widgets into window and connects its on_<object>_<signal>
    // slots by name, so the object names must not change.
    void setupUi(QDialog* window);
    void retranslateUi(QDialog* window);
};
