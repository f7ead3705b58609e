// The update log's one formatter: its marks, the pieces each kind of line is
// sent in, and the exact text of every piece in a language given as a value.
// The engine logs with the builders below, and every front end turns the
// engine's pieces into text here. Plain C++; texts are UTF-8.
#pragma once

#include "texts.h"
#include "updateevents.h"

#include <optional>
#include <string>
#include <vector>

// The marks, UTF-8, each with its space: a stage's start line, a failure line,
// a line or piece that tells of success.
constexpr char LOG_START_MARK[] = u8"→ ";
constexpr char LOG_FAILURE_MARK[] = u8"× ";
constexpr char LOG_SUCCESS_MARK[] = u8"√ ";
// What continues an open line while a stage makes progress.
constexpr char LOG_PROGRESS_MARK[] = "*";
constexpr char LOG_LINE_END[] = "\n";

// The exact text of one piece.
std::string logPieceText(const LogPiece& piece, Language language);

// The text of the stage's start line; none for the stages that write none.
std::optional<Text> stageText(UpdateStage stage);

// The lines as pieces, as the engine sends them.
namespace logpiece {
// "→ ", text, "\n".
std::vector<LogPiece> startLine(Text text);
// "→ ", text: a start line that progress marks continue until its line end.
std::vector<LogPiece> openLine(Text text);
// "× ", text, "\n".
std::vector<LogPiece> failureLine(Text text);
LogPiece progressMark();
LogPiece lineEnd();
// "√ HW Ver…,App Ver…,Boot Ver…\n" in one piece.
LogPiece versionLine(const DeviceInfo& charger);
// "√ " and text in one piece, with no line end: how a successful update ends.
LogPiece success(Text text);
} // namespace logpiece

// "× " and text, with no line end: a failure as a summary shows it.
std::string markedFailure(Text text, Language language);
// A failure line as one text, with its line end.
std::string failureLineText(Text text, Language language);

// A log as it grows piece by piece: its whole lines, and the line still open.
class LogLines {
public:
    // Adds a piece's text; every "\n" in it ends a line.
    void add(const std::string& text);
    // Ends the open line, if one is open (a successful update's last piece has no line end).
    void close();
    const std::vector<std::string>& lines() const { return whole; }
    const std::string& open() const { return current; }
    // Everything added, as it came.
    const std::string& text() const { return all; }

private:
    std::vector<std::string> whole;
    std::string current;
    std::string all;
};
