// The program's message box: frameless, in the window's colours, with a title
// strip, a message and "Ok". It lives as a child widget inside the main window.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

class Ui_Messagebox;

class Messagebox : public QDialog {
    Q_OBJECT

public:
    Messagebox(QWidget* parent, const QString& title, const QString& text);
    ~Messagebox() override;

    Messagebox(const Messagebox&) = delete;
    Messagebox& operator=(const Messagebox&) = delete;

    Ui_Messagebox* form() const { return ui; }

    // Drags the box by its title strip (label_title and frame).
    bool eventFilter(QObject* watched, QEvent* event) override;

protected slots:
    // Closes the box like "Ok". The name hides QWidget::update() in this class:
    // repaint a box through QWidget::update().
    void update();

private slots:
    void on_pushButton_clicked();

private:
    QPoint lastMousePos;
    bool dragging = false;
    Ui_Messagebox* ui = nullptr;
};

// Moves box to the centre of window, in window's coordinates (the box is its
// child widget): x = (W - w) / 2, y = (H - h) / 2, truncating toward zero.
void centreBox(QWidget* window, QWidget* box);

// What every caller does with a box: build it on the stack over window, centre
// it, and wait in its event loop until it is closed. Callers that report a
// fault sound QApplication::beep() first.
void showMessagebox(QWidget* window, const QString& title, const QString& text);
