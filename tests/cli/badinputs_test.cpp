// voltrim-cli on files it must not read: every command that reads a file
// refuses each of them at once, with one line on standard error and the exit
// code of a bad image (of a command line not understood, for pack's payload).
// Each run has a generous bound: a command that blocks on a FIFO or reads
// /dev/zero without end is killed there and fails as a hang. How long the
// refusals take and how much memory they use is measured by bench_inputfiles.
#include "badinputs.h"
#include "buildpaths.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>

void PrintTo(const BadInputRow& row, std::ostream* os) {
    *os << row.name;
}

void PrintTo(const FileCommandRow& row, std::ostream* os) {
    *os << row.name;
}

namespace {

using BadInputCase = std::tuple<BadInputRow, FileCommandRow>;

std::string thisProgram() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

class BadInputFiles : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputFiles, AreRefusedAtOnceWithOneLine) {
    const BadInputRow& input = std::get<0>(GetParam());
    const FileCommandRow& command = std::get<1>(GetParam());
    BadInputFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.make(input.input);
    ASSERT_FALSE(file.empty()) << "cannot make the file";

    const ChildRun run = runChild(
        badInputRun(buildpaths::cliProgram(), thisProgram(), input.input, command, file, folder.dir()));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.hung) << "hang: still running after 20 s, killed\nstandard error:\n" << run.err;
    EXPECT_EQ(run.exitCode, command.exitCode) << "signal " << run.signal << "\nstandard output:\n"
                                              << run.out << "standard error:\n"
                                              << run.err;
    const size_t lines = size_t(std::count(run.err.begin(), run.err.end(), '\n')) +
                         (!run.err.empty() && run.err.back() != '\n' ? 1 : 0);
    EXPECT_EQ(lines, 1u) << "lines on standard error:\n" << run.err;
    const std::string prefix = std::string("voltrim-cli: ") + command.args[0] + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << "the line does not begin with \"" << prefix << "\":\n"
                                            << run.err;
    EXPECT_NE(run.err.find(file), std::string::npos) << "the line does not name the file:\n" << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder.dir() + "/packed.prg")))
        << "an image was written";
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputFiles,
                         ::testing::Combine(::testing::ValuesIn(BAD_INPUTS),
                                            ::testing::ValuesIn(FILE_COMMANDS)),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Every file the tool reads is opened by InputFiles, with the rules above: no
// command opens one by itself. A command that needs a new file declares its
// argument in inputfiles.cpp and gets the open file. The entry points of
// other programs built from cli/ (NAME_main.cpp) are not the tool's.
TEST(CliSources, OpenNoFileButThroughInputFiles) {
    const QRegularExpression opensAFile(QStringLiteral("QFile[^A-Za-z]|QFile$|QTextStream|fopen|fstream|::"
                                                       "open\\(|readAll\\(|ImageFile[^&A-Za-z]|ImageFile$"));
    const QRegularExpression readsAnImage(QStringLiteral("(loadPrgImage|readPrgFileStart)\\("));
    const QDir cli(QString::fromStdString(buildpaths::sourcePath("cli")));
    const QStringList sources = cli.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
    ASSERT_FALSE(sources.isEmpty());
    for (const QString& name : sources) {
        if (name.startsWith(QStringLiteral("inputfiles.")) || name.endsWith(QStringLiteral("_main.cpp")))
            continue;
        QFile source(cli.filePath(name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
        int number = 0;
        while (!source.atEnd()) {
            const QString line = QString::fromUtf8(source.readLine()).trimmed();
            ++number;
            if (line.startsWith(QStringLiteral("//")))
                continue;
            const bool ownRead =
                opensAFile.match(line).hasMatch() ||
                (readsAnImage.match(line).hasMatch() && !line.contains(QStringLiteral(".file()")));
            EXPECT_FALSE(ownRead) << name.toStdString() << ":" << number << ": " << line.toStdString();
        }
    }
}

} // namespace
