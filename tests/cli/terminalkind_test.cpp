// voltrim-cli update on a real terminal (a pseudo-terminal): progress bars
// drawn with cursor controls, unless TERM says the terminal takes none.
#include "buildpaths.h"
#include "cliprogram.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything the tool writes on a terminal of kind term, and its exit code;
// the run is killed and fails after 60 s.
std::string onTerminal(const std::string& term, const std::vector<std::string>& args, int& exitCode) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::setenv("TERM", term.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(buildpaths::cliProgram()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(buildpaths::cliProgram(), argv.data());
        ::_exit(127);
    }
    std::string shown;
    if (child < 0)
        return shown;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // the tool has ended: the terminal's other side is closed
        shown.append(buffer, size_t(n));
    }
    // The terminal closes as the tool ends; its exit follows within moments.
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
        ::usleep(10000);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        exitCode = -1;
    } else {
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(master);
    return shown;
}

TEST_F(CliProgram, ADumbTerminalGetsNoCursorControls) {
    const std::vector<std::string> args = {"update", path("good.prg").toStdString(), "--simulated-charger",
                                           "1"};
    int dumbExit = -1;
    const std::string dumb = onTerminal("dumb", args, dumbExit);
    EXPECT_EQ(dumbExit, 0) << dumb;
    EXPECT_EQ(dumb.find('\x1b'), std::string::npos) << dumb;
    EXPECT_NE(dumb.find("Upgrade successful"), std::string::npos) << dumb;

    int barsExit = -1;
    const std::string bars = onTerminal("xterm", args, barsExit);
    EXPECT_EQ(barsExit, 0) << bars;
    EXPECT_NE(bars.find("\r\x1b[K"), std::string::npos) << "no bar redrawn on a terminal that takes controls";
}

} // namespace
