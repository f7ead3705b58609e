// What the main window and the message box share as frameless windows: the
// teal Window brush they start with, and dragging by their own title strip.
#pragma once

#include <QPoint>

class QEvent;
class QWidget;

// A translucent teal Window brush in every colour group. Once a style sheet
// polishes the window its background takes the Window role over.
void setTealWindowBrush(QWidget* window);

// Handles a mouse event of the window's title strip: a left press starts a
// drag, moves with the left button held move the window by as much as the
// mouse moved, a left release ends it. Returns true when the event was a mouse
// press, move or release, which the strip then swallows; false for any other.
bool dragByTitleStrip(QWidget* window, QEvent* event, bool& dragging, QPoint& lastMousePos);
