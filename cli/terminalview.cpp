// The update's view on a terminal: the log, the bars and the summary.
#include "terminalview.h"

#include "commands.h"
#include "logformat.h"

#include <algorithm>

namespace {

// Shows the progress of one or more charger updates on a console and keeps each one's log, label
// and outcome in a Track. The public calls that report progress lock the mutex, change their track
// and then draw; the private helpers rely on that lock and do not take it, since a std::mutex
// locked twice by one thread would hang. A log piece passes through piece to lineDone once its
// line is whole, and finished flushes what is left. A single update and several ones are drawn
// differently, which several decides from the number of tracks.
constexpr int BAR_WIDTH = 24;

// Judges one UTF-16 unit at a time. The halves of a surrogate pair lie outside the wide ranges and
// count one each, so a pair takes two cells.
int cellsOf(QChar c) {
    const ushort u = c.unicode();
    const bool wide =
        u >= 0x1100 && (u <= 0x115F || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                        (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60));
    return wide ? 2 : 1;
}

} // namespace

int terminalCells(const QString& text) {
    int cells = 0;
    for (const QChar c : text)
        cells += cellsOf(c);
    return cells;
}

QString fitCells(const QString& text, int cells) {
    QString fitted;
    int used = 0;
    for (const QChar c : text) {
        // Stops before the character that would not fit whole: with 3 cells and two wide
        // characters, the second would reach 4, so one character of 2 cells is returned.
        const int w = cellsOf(c);
        if (used + w > cells)
            break;
        fitted += c;
        used += w;
    }
    return fitted;
}

TerminalView::TerminalView(Console& console, const QStringList& names, Mode mode, Language language)
    : console(console), mode(mode), language(language) {
    for (const QString& name : names) {
        Track t;
        t.name = shown(name);
        nameWidth = std::max(nameWidth, terminalCells(t.name));
        tracks.push_back(t);
    }
    // The first block is drawn without moving up, so that each later redraw has its own lines to
    // go back over.
    if (mode == Mode::Terminal && several())
        drawAll(false);
}

QString TerminalView::text(Text t) const {
    return QString::fromUtf8(textUtf8(t, language));
}

void TerminalView::started(size_t i) {
    const std::lock_guard<std::mutex> lock(mutex);
    tracks[i].started = QDateTime::currentDateTime();
}

void TerminalView::stage(size_t i, UpdateStage stage) {
    const std::lock_guard<std::mutex> lock(mutex);
    // A stage without a text leaves the label of the stage before it standing.
    if (const std::optional<Text> t = stageText(stage))
        tracks[i].label = text(*t);
    if (mode == Mode::Terminal)
        redraw();
}

void TerminalView::failed(size_t i, const UpdateFailure& failure) {
    const std::lock_guard<std::mutex> lock(mutex);
    tracks[i].failure = failure;
}

void TerminalView::piece(size_t i, const QString& piece) {
    const std::lock_guard<std::mutex> lock(mutex);
    Track& t = tracks[i];
    if (mode == Mode::Plain && !several())
        console.out(piece); // a single update's log, exactly as the window gets it
    // A piece may end in the middle of a line or hold several: "ab\ncd" completes the open line
    // with "ab" and leaves "cd" open for the next piece.
    for (const QChar c : piece) {
        if (c != QLatin1Char('\n')) {
            t.open += c;
            continue;
        }
        lineDone(i, t.open);
        t.open.clear();
    }
    if (mode == Mode::Terminal)
        redraw();
}

void TerminalView::percent(size_t i, int value) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Capped because barLine derives the number of filled cells from it: 150 would give 36 in a
    // bar of 24.
    tracks[i].percent = std::min(value, 100);
    if (mode == Mode::Terminal)
        redraw();
}

void TerminalView::finished(size_t i, bool succeeded) {
    const std::lock_guard<std::mutex> lock(mutex);
    Track& t = tracks[i];
    t.ended = QDateTime::currentDateTime();
    t.succeeded = succeeded;
    // A failure that has no line of its own leaves the last stage's label on the bar.
    if (succeeded)
        t.label = QString::fromStdString(logPieceText(logpiece::success(Text::UpgradeSuccessful), language));
    else if (t.failure && t.failure->line)
        t.label = QString::fromStdString(markedFailure(*t.failure->line, language));
    // Text still open here would otherwise be missing from the track's lines.
    if (!t.open.isEmpty()) {
        // The success piece has no line end of its own.
        if (mode == Mode::Plain && !several())
            console.out(QStringLiteral("\n"));
        lineDone(i, t.open);
        t.open.clear();
    }
    t.done = true;
    if (mode == Mode::Terminal) {
        // The last redraw comes after the label is set. A single bar has no line end, so one is
        // written to keep later output off its line.
        redraw();
        if (!several())
            console.out(QStringLiteral("\n"));
    }
    // Several updates get their failures from summary instead, and so does quiet mode.
    if (!succeeded && !several() && (mode == Mode::Plain || mode == Mode::Terminal))
        console.out(QString::fromStdString(failureLineText(Text::UpgradeFailed, language)));
}

QString TerminalView::outcomeLine(const Track& t) const {
    if (t.succeeded)
        return QString::fromStdString(logPieceText(logpiece::success(Text::UpgradeSuccessful), language));
    QString line = QString::fromStdString(markedFailure(Text::UpgradeFailed, language));
    // The reason is added only among several chargers.
    if (t.failure && t.failure->line && several())
        line += QStringLiteral(": ") + text(*t.failure->line);
    return line;
}

void TerminalView::summary() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (mode == Mode::Silent)
        return;
    if (mode == Mode::Quiet) {
        for (const Track& t : tracks)
            console.out((several() ? t.name.leftJustified(nameWidth) + QStringLiteral("  ") : QString()) +
                        outcomeLine(t) + QLatin1Char('\n'));
        return;
    }
    if (!several())
        return;
    // Whatever did not succeed counts as failed: with 3 tracks and 2 successes the line reads "3
    // chargers: 2 updated, 1 failed".
    const int updated =
        int(std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.succeeded; }));
    console.out(QStringLiteral("%1 chargers: %2 updated, %3 failed\n")
                    .arg(tracks.size())
                    .arg(updated)
                    .arg(int(tracks.size()) - updated));
    for (const Track& t : tracks)
        console.out(QStringLiteral("  ") + t.name.leftJustified(nameWidth) + QStringLiteral("  ") +
                    outcomeLine(t) + QLatin1Char('\n'));
}

void TerminalView::lineDone(size_t i, const QString& line) {
    Track& t = tracks[i];
    t.lines << line;
    // For a single update the bar gives way to the line, and the caller draws it again below. With
    // several, the line is only kept, since printing it would shift the block that drawAll
    // overwrites. A single plain log was already written by piece.
    if (mode == Mode::Terminal) {
        if (!several()) {
            clearBar();
            console.out(line + QLatin1Char('\n'));
        }
    } else if (mode == Mode::Plain && several()) {
        console.out(QStringLiteral("[") + t.name + QStringLiteral("] ") + line + QLatin1Char('\n'));
    }
}

QString TerminalView::barLine(const Track& t) const {
    // Rounds down: 50 percent fills 12 of 24 cells, 99 percent 23, and only 100 fills them all.
    const int filled = t.percent * BAR_WIDTH / 100;
    QString line;
    if (several())
        line = t.name.leftJustified(nameWidth) + QStringLiteral("  ");
    line += QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
            QString(BAR_WIDTH - filled, QLatin1Char('-')) + QStringLiteral("] ") +
            QStringLiteral("%1%").arg(t.percent, 3) + QStringLiteral("  ") + t.label;
    // Kept one cell short of the width so that the line does not wrap; a wrapped line would take
    // two rows and upset the count that drawAll moves up by.
    return fitCells(line, console.columns() - 1);
}

void TerminalView::clearBar() {
    if (barShown)
        console.out(QStringLiteral("\r\x1b[K"));
    barShown = false;
}

void TerminalView::drawAll(bool overwrite) {
    QString out;
    // Each line of the block ends with a line end, so the cursor rests just below it and moving up
    // by the number of tracks reaches the first bar.
    if (overwrite)
        out += QStringLiteral("\x1b[%1A").arg(tracks.size());
    for (const Track& t : tracks)
        out += QStringLiteral("\r\x1b[K") + barLine(t) + QLatin1Char('\n');
    console.out(out);
}

void TerminalView::redraw() {
    if (several()) {
        drawAll(true);
        return;
    }
    // Written without a line end, so the next carriage return comes back to this same line.
    console.out(QStringLiteral("\r\x1b[K") + barLine(tracks[0]));
    barShown = true;
}
