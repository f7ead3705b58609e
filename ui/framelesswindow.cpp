/*
 * Gives a window its translucent brush and moves it with the mouse; the drag state stays in the
 * caller's two variables, which carry it from press to move to release.
 */
#include "framelesswindow.h"

#include <QBrush>
#include <QColor>
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>

void setTealWindowBrush(QWidget* window) {
    QPalette palette = window->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(0, 72, 72, 72)));
    window->setPalette(palette);
}

bool dragByTitleStrip(QWidget* window, QEvent* event, bool& dragging, QPoint& lastMousePos) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            dragging = true;
            lastMousePos = mouse->globalPos();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            dragging = false;
        return true;
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton) && dragging) {
            window->move(window->pos() + (mouse->globalPos() - lastMousePos));
            // Taking the new position after each move makes the next step add only what is new: a
            // mouse at x 100, 110, 115 moves the window by 10, then by 5.
            lastMousePos = mouse->globalPos();
        }
        return true;
    }
    default:
        return false;
    }
}
