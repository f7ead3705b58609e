// voltrim-cli update on a terminal: what the screen shows once the update has
// ended, after every carriage return, line erase and cursor move of the
// progress bars has been played on a small terminal model. The chargers are
// recorded transcripts, replayed in virtual time.
#include "buildpaths.h"
#include "cli.h"
#include "replaysystem.h"
#include "updatelog.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// The marks of the log's lines, from the one place that defines them.
const std::string START = LOG_START_MARK;
const std::string FAILED = LOG_FAILURE_MARK;
const std::string DONE = LOG_SUCCESS_MARK;

const QString SAMPLE_IMAGE =
    QString::fromStdString(buildpaths::sourcePath("packaging/samples/R7-sample-1.0.20.prg"));

// A terminal of the given width that wraps long lines as a real one does: \r,
// \n, ESC[K (erase to the end of the line) and ESC[nA (n lines up), the only
// controls the tool writes.
class TerminalModel final : public Console {
public:
    explicit TerminalModel(int width) : width(width) {}

    void out(const QString& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        const std::u32string t = text.toStdU32String();
        for (size_t i = 0; i < t.size(); ++i) {
            const char32_t c = t[i];
            if (c == U'\x1b' && i + 1 < t.size() && t[i + 1] == U'[') {
                size_t j = i + 2;
                int n = 0;
                while (j < t.size() && t[j] >= U'0' && t[j] <= U'9')
                    n = n * 10 + int(t[j++] - U'0');
                if (j < t.size() && t[j] == U'A')
                    row = std::max(0, row - std::max(n, 1));
                else if (j < t.size() && t[j] == U'K')
                    line().resize(std::min(line().size(), size_t(col)));
                i = j;
            } else if (c == U'\r') {
                col = 0;
            } else if (c == U'\n') {
                ++row;
                col = 0;
            } else {
                if (col >= width) {
                    ++row;
                    col = 0;
                }
                std::u32string& l = line();
                if (l.size() < size_t(col))
                    l.resize(size_t(col), U' ');
                if (size_t(col) < l.size())
                    l[size_t(col)] = c;
                else
                    l.push_back(c);
                ++col;
            }
        }
    }
    void err(const QString&) override {}
    bool outIsTerminal() const override { return true; }
    int columns() const override { return width; }

    std::vector<std::string> screen() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> shown;
        for (const std::u32string& l : lines)
            shown.push_back(QString::fromStdU32String(l).toStdString());
        while (!shown.empty() && shown.back().empty())
            shown.pop_back();
        return shown;
    }

private:
    std::u32string& line() {
        if (lines.size() <= size_t(row))
            lines.resize(size_t(row) + 1);
        return lines[size_t(row)];
    }

    std::mutex mutex;
    int width;
    int row = 0;
    int col = 0;
    std::vector<std::u32string> lines;
};

TranscriptInterface recorded(const char* name, const std::string& path) {
    const std::vector<TranscriptInterface> interfaces = loadTranscript(name);
    TranscriptInterface i = interfaces.empty() ? TranscriptInterface{} : interfaces.front();
    i.path = path;
    return i;
}

TEST(TerminalView, OneChargerLeavesItsLogAndAFullBar) {
    ReplaySystem system({recorded("success.transcript", "/dev/hidraw3")});
    TerminalModel terminal(100);
    EXPECT_EQ(runCli({QStringLiteral("update"), SAMPLE_IMAGE}, terminal, &system), EXIT_OK);
    const std::vector<std::string> expected = {
        START + "Check boot connect",
        START + "Get device information",
        DONE + "HW Ver1.0.0,App Ver1.2.3,Boot Ver1.0.0",
        START + "Erasure app*",
        START + "Write application data",
        START + "Check download data",
        START + "Reboot to app",
        DONE + "Upgrade successful",
        "[########################] 100%  " + DONE + "Upgrade successful",
    };
    EXPECT_EQ(terminal.screen(), expected);
}

TEST(TerminalView, ABenchKeepsOneLinePerChargerAndEndsWithTheSummary) {
    ReplaySystem system({recorded("success.transcript", "bench-1"),
                         recorded("erase-refused.transcript", "bench-2"),
                         recorded("incompatible.transcript", "bench-3")});
    TerminalModel terminal(100);
    EXPECT_EQ(runCli({QStringLiteral("update"), SAMPLE_IMAGE, QStringLiteral("--all")}, terminal, &system),
              EXIT_FAILED);
    EXPECT_EQ(system.bench.verdict(), "");
    const std::vector<std::string> expected = {
        "bench-1  [########################] 100%  " + DONE + "Upgrade successful",
        "bench-2  [##----------------------]   9%  " + FAILED + "Erasure failure",
        "bench-3  [#-----------------------]   8%  " + FAILED + "Product model error",
        "3 chargers: 1 updated, 2 failed",
        "  bench-1  " + DONE + "Upgrade successful",
        "  bench-2  " + FAILED + "Upgrade failed: Erasure failure",
        "  bench-3  " + FAILED + "Upgrade failed: Product model error",
    };
    EXPECT_EQ(terminal.screen(), expected);
}

// A bar line that wrapped would leave the cursor moves one line short and
// smear the bench over the screen: every bar is cut to the terminal's width.
TEST(TerminalView, BarsAreCutToANarrowTerminal) {
    ReplaySystem system(
        {recorded("success.transcript", "bench-1"), recorded("erase-refused.transcript", "bench-2")});
    TerminalModel terminal(40);
    runCli({QStringLiteral("update"), SAMPLE_IMAGE, QStringLiteral("--all")}, terminal, &system);
    const std::vector<std::string> screen = terminal.screen();
    ASSERT_GE(screen.size(), 2u);
    // 39 cells: the last column stays free, so no terminal wraps early.
    EXPECT_EQ(screen[0], "bench-1  [########################] 100");
    EXPECT_EQ(screen[1], "bench-2  [##----------------------]   9");
}

} // namespace
