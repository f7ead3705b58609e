// The update log's pieces as text.
#include "logformat.h"

#include "deviceinfo.h"

namespace {

// Text::Count stands for "no text" in the kinds that carry none; logPieceText reads text only for
// Text and Success, and charger only for VersionLine.
LogPiece piece(LogPiece::Kind kind, Text text = Text::Count) {
    LogPiece p;
    p.kind = kind;
    p.text = text;
    return p;
}

} // namespace

std::string logPieceText(const LogPiece& p, Language language) {
    switch (p.kind) {
    case LogPiece::Kind::StartMark:
        return LOG_START_MARK;
    case LogPiece::Kind::FailureMark:
        return LOG_FAILURE_MARK;
    case LogPiece::Kind::Text:
        return textUtf8(p.text, language);
    case LogPiece::Kind::LineEnd:
        return LOG_LINE_END;
    case LogPiece::Kind::ProgressMark:
        return LOG_PROGRESS_MARK;
    case LogPiece::Kind::VersionLine:
        return deviceVersionLine(p.charger);
    case LogPiece::Kind::Success:
        return std::string(LOG_SUCCESS_MARK) + textUtf8(p.text, language);
    }
    // Reached only by a kind outside the enumeration; the switch has no default, so a compiler can
    // point out a new kind that lacks a case.
    return std::string();
}

std::optional<Text> stageText(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::CheckBoot:
        return Text::CheckBootConnect;
    case UpdateStage::GetDeviceInfo:
        return Text::GetDeviceInformation;
    case UpdateStage::EraseApp:
        return Text::ErasureApp;
    case UpdateStage::WriteApp:
        return Text::WriteApplicationData;
    case UpdateStage::VerifyApp:
        return Text::CheckDownloadData;
    case UpdateStage::RebootApp:
        return Text::RebootToApp;
    case UpdateStage::OpenDevice:
    case UpdateStage::LoadFile:
        break;
    }
    return std::nullopt;
}

namespace logpiece {

std::vector<LogPiece> startLine(Text text) {
    // Built on openLine so that both forms of a start line begin with the same two pieces.
    std::vector<LogPiece> pieces = openLine(text);
    pieces.push_back(lineEnd());
    return pieces;
}

std::vector<LogPiece> openLine(Text text) {
    return {piece(LogPiece::Kind::StartMark), piece(LogPiece::Kind::Text, text)};
}

std::vector<LogPiece> failureLine(Text text) {
    return {piece(LogPiece::Kind::FailureMark), piece(LogPiece::Kind::Text, text), lineEnd()};
}

LogPiece progressMark() {
    return piece(LogPiece::Kind::ProgressMark);
}

LogPiece lineEnd() {
    return piece(LogPiece::Kind::LineEnd);
}

LogPiece versionLine(const DeviceInfo& charger) {
    LogPiece p = piece(LogPiece::Kind::VersionLine);
    // The piece carries the record itself, not its text; logPieceText formats it when a listener
    // asks.
    p.charger = charger;
    return p;
}

LogPiece success(Text text) {
    return piece(LogPiece::Kind::Success, text);
}

} // namespace logpiece

std::string markedFailure(Text text, Language language) {
    return std::string(LOG_FAILURE_MARK) + textUtf8(text, language);
}

// Gives the same text as the pieces of failureLine rendered one after another, so the two have to
// change together.
std::string failureLineText(Text text, Language language) {
    return markedFailure(text, language) + LOG_LINE_END;
}

// A line may be spread over several pieces, or one piece may hold several lines: with "x" open,
// adding "a\nb" completes "xa" and leaves "b" open. Two line ends in a row store an empty line.
void LogLines::add(const std::string& text) {
    all += text;
    for (const char c : text) {
        if (c != '\n') {
            current += c;
            continue;
        }
        whole.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered in it.
        current.clear();
    }
}

void LogLines::close() {
    // With nothing open no empty line is stored, so closing twice, or after a final "\n", changes
    // nothing. text() never gains a line end here.
    if (current.empty())
        return;
    whole.push_back(std::move(current));
    current.clear();
}
