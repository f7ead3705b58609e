// The message box's form: a blue title strip with a close glyph and the title,
// the message and one "Ok" button.
#pragma once

class QDialog;
class QFrame;
class QLabel;
class QPushButton;

class Ui_Messagebox {
public:
    QPushButton* pushButton = nullptr;
    QLabel* label = nullptr;
    QFrame* frame = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QLabel* label_title = nullptr;

    // Builds the widgets into box and connects its slots by object name.
    void setupUi(QDialog* box);
    void retranslateUi(QDialog* box);
};
