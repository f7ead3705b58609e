// The update log's lines as the window shows them: the engine's pieces
// (logformat.h) as QStrings, in the language the window shows at that moment.
// The window's tests and tools build the logs they expect with them.
#pragma once

#include "logformat.h"
#include "texttable.h"

#include <QString>
#include <QStringList>

// "→ ", text, "\n".
QStringList startLinePieces(Text text);
// A failure line as one text.
QString failureLineText(Text text);
// "× " and text, with no line end: a failure as a summary shows it.
QString markedFailure(Text text);
// "√ " and text in one piece, with no line end: how a successful update ends.
QString successPiece(Text text);
// "\n", which ends an open line.
QString lineEnd();
