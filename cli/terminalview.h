// What voltrim-cli update shows of each charger's update as it runs: the log
// as it comes when standard output is not a terminal (tagged by charger when
// there are several), progress bars redrawn in place when it is, only the
// outcome lines when quiet, nothing when the output is JSON. The updates'
// threads feed it; it keeps each one's log for the JSON document and the
// record.
#pragma once

#include "cli.h"
#include "texts.h"
#include "updateevents.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <vector>

// The terminal cells text takes: wide East Asian characters take two.
int terminalCells(const QString& text);
// The longest start of text that fits in cells.
QString fitCells(const QString& text, int cells);

class TerminalView {
public:
    enum class Mode {
        Plain,    // the log as it comes
        Terminal, // progress bars
        Quiet,    // only the outcome lines at the end
        Silent,   // nothing: a JSON document follows
    };

    // What the view holds of one charger's update.
    struct Track {
        QString name;                         // its device path; empty for the first charger found
        QString open;                         // the log line still being written
        QString label;                        // what the bar says: the stage under way, then how it ended
        QStringList lines;                    // every whole log line, in order
        std::optional<UpdateFailure> failure; // the last failure
        QDateTime started;
        QDateTime ended;
        int percent = 0;
        bool done = false;
        bool succeeded = false;
    };

    TerminalView(Console& console, const QStringList& names, Mode mode, Language language);

    void started(size_t i);
    void stage(size_t i, UpdateStage stage);
    void piece(size_t i, const QString& text);
    void percent(size_t i, int value);
    void failed(size_t i, const UpdateFailure& failure);
    void finished(size_t i, bool succeeded);
    // After every update ended: the summary of a bench, or the outcome lines when quiet.
    void summary();

    // Read once every update has ended.
    const std::vector<Track>& all() const { return tracks; }

private:
    bool several() const { return tracks.size() > 1; }
    QString text(Text t) const;
    QString outcomeLine(const Track& t) const;
    void lineDone(size_t i, const QString& line);
    QString barLine(const Track& t) const;
    void clearBar();
    void drawAll(bool overwrite);
    void redraw();

    std::mutex mutex; // the updates' threads take turns
    Console& console;
    std::vector<Track> tracks;
    Mode mode;
    Language language;
    bool barShown = false;
    int nameWidth = 0;
};
