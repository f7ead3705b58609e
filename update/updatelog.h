// The update log's vocabulary: the marks its lines begin with, the text each
// stage's start line shows, and each kind of line as the pieces the worker
// sends it in. The worker writes its log with it, the command-line tool its own
// lines about updates and images, and the tests build the logs they expect
// from it. The log is for people: what a program needs to know of an update
// comes from the worker's typed events (downloadthread.h).
#pragma once

#include "texttable.h"
#include "updateevents.h"

#include <QString>
#include <QStringList>
#include <optional>

// The marks, UTF-8, each with its space: a stage's start line, a failure line,
// a line or piece that tells of success.
constexpr char LOG_START_MARK[] = u8"→ ";
constexpr char LOG_FAILURE_MARK[] = u8"× ";
constexpr char LOG_SUCCESS_MARK[] = u8"√ ";
// What continues an open line while a stage makes progress.
constexpr char LOG_PROGRESS_MARK[] = "*";

// The text of the stage's start line; none for the stages that write none.
std::optional<Text> stageText(UpdateStage stage);

// "→ ", text, "\n".
QStringList startLinePieces(Text text);
// "→ ", text: a start line that progress marks continue until its line end.
QStringList openLinePieces(Text text);
// "× ", text, "\n".
QStringList failureLinePieces(Text text);
// A failure line as one text.
QString failureLineText(Text text);
// "× " and text, with no line end: a failure as a summary shows it.
QString markedFailure(Text text);
// "√ " and text in one piece, with no line end: how a successful update ends.
QString successPiece(Text text);
// "\n", which ends an open line.
QString lineEnd();
