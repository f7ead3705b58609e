// The files voltrim-cli must refuse to read (a FIFO, /dev/zero, a folder, a
// 5 GiB sparse file, a file it may not read, a file that goes between the
// look at its path and its open), the commands that read files, and a way to
// run the tool on them in a child process that cannot hang its caller. The
// tool's tests and its benchmark share them. Linux only.
#pragma once

#include "cli.h"
#include "imagefile.h"
#include "prgimage.h"
#include "simimage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

enum class BadInput { Fifo, DevZero, Folder, SparseFile, Unreadable, RemovedBeforeItsOpen };

struct BadInputRow {
    const char* name;
    BadInput input;
};

const BadInputRow BAD_INPUTS[] = {
    {"Fifo", BadInput::Fifo},
    {"DevZero", BadInput::DevZero},
    {"Folder", BadInput::Folder},
    {"SparseFileOf5GiB", BadInput::SparseFile},
    {"Unreadable", BadInput::Unreadable},
    {"RemovedBetweenTheLookAndTheOpen", BadInput::RemovedBeforeItsOpen},
};

// A command that reads a file: "{file}" is the file, "{dir}" the folder of the
// files. Every one of them refuses a file it cannot read with this exit code
// and one line on standard error.
struct FileCommandRow {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
};

const FileCommandRow FILE_COMMANDS[] = {
    {"Inspect", {"inspect", "{file}"}, 4},
    {"InfoImage", {"info", "--simulated-charger", "1", "--image", "{file}"}, 4},
    {"Update", {"update", "{file}", "--simulated-charger", "1"}, 4},
    {"PackPayload",
     {"pack", "--payload", "{file}", "--model", "R7", "--maker", "Orvik", "--hw", "1.0.0", "--sw", "1.0.20",
      "-o", "{dir}/packed.prg"},
     2},
};

// The first argument that makes a test or benchmark program act as voltrim-cli
// itself, with the next argument the path of a file that goes between the
// look at its path and its open; the tool's own arguments follow.
constexpr char AS_CLI_REMOVING_ARGUMENT[] = "--as-voltrim-cli-removing-before-its-open";

namespace badinputs {

inline QString& fileToRemove() {
    static QString path;
    return path;
}

inline void removeWhenItIsOpened(const std::string& path) {
    if (QString::fromStdString(path) == fileToRemove())
        QFile::remove(fileToRemove());
}

} // namespace badinputs

// When argv asks for it, runs voltrim-cli's commands in this process with the
// file removed at the moment between its look and its open, and returns true
// with the tool's exit code in exitCode.
inline bool runAsCliRemovingBeforeItsOpen(int argc, char* argv[], int& exitCode) {
    if (argc < 3 || std::strcmp(argv[1], AS_CLI_REMOVING_ARGUMENT) != 0)
        return false;
    badinputs::fileToRemove() = QString::fromLocal8Bit(argv[2]);
    setImageFileOpenHook(badinputs::removeWhenItIsOpened);
    QCoreApplication application(argc, argv);
    QStringList args;
    for (int i = 3; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    StdConsole console;
    exitCode = runCli(args, console);
    return true;
}

// A folder with one file of each kind, readable by user nobody where the tool
// runs as nobody; all but the FIFO's, the folder's and /dev/zero hold a valid
// image (the payload for pack), so that a tool that read them would succeed.
class BadInputFolder {
public:
    BadInputFolder() {
        char pattern[] = "/tmp/voltrim-bad-inputs-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            root = made;
        ok = !root.empty() && ::chmod(root.c_str(), 0755) == 0;
        const SimChargerInfo charger;
        image = buildPrgFile(prgHeaderFor(charger), QByteArray(2048, '\x5A'));
    }
    ~BadInputFolder() {
        if (root.empty())
            return;
        const std::string command = "rm -rf '" + root + "'";
        ok = std::system(command.c_str()) == 0;
    }
    BadInputFolder(const BadInputFolder&) = delete;
    BadInputFolder& operator=(const BadInputFolder&) = delete;

    bool valid() const { return ok; }
    const std::string& dir() const { return root; }

    // Makes the file of that kind afresh and returns its path; empty on failure.
    std::string make(BadInput input) {
        switch (input) {
        case BadInput::Fifo: {
            const std::string path = root + "/fifo.prg";
            ::unlink(path.c_str());
            return ::mkfifo(path.c_str(), 0644) == 0 ? path : std::string();
        }
        case BadInput::DevZero:
            return "/dev/zero";
        case BadInput::Folder: {
            const std::string path = root + "/folder.prg";
            return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST ? path : std::string();
        }
        case BadInput::SparseFile: {
            const std::string path = root + "/sparse.prg";
            QFile file(QString::fromStdString(path));
            return file.open(QIODevice::WriteOnly) && file.resize(qint64(5) << 30) ? path : std::string();
        }
        case BadInput::Unreadable: {
            const std::string path = root + "/unreadable.prg";
            return write(path, image) && ::chmod(path.c_str(), 0) == 0 ? path : std::string();
        }
        case BadInput::RemovedBeforeItsOpen: {
            const std::string path = root + "/removed.prg";
            return write(path, image) ? path : std::string();
        }
        }
        return std::string();
    }

private:
    static bool write(const std::string& path, const QByteArray& content) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    std::string root;
    QByteArray image;
    bool ok = false;
};

// What a child process did.
struct ChildRun {
    bool started = false;
    bool hung = false;   // still running at the bound, and killed
    int exitCode = -1;   // -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, if one did
    std::string out;     // standard output
    std::string err;     // standard error
    double wallMs = 0;   // from the fork to its end
    long peakRssKib = 0; // its peak resident set
};

struct ChildOptions {
    std::vector<std::string> argv; // argv[0] is the program's path
    bool asNobody = false;         // run as user nobody when this process is root
    int boundMs = 20000;           // killed after this long, and reported as hung
};

// Runs a program with its output captured and its standard input empty. The
// program is opened before the fork, so that nobody may run it from a folder
// only root can enter.
inline ChildRun runChild(const ChildOptions& options) {
    ChildRun run;
    const int program = ::open(options.argv[0].c_str(), O_RDONLY | O_CLOEXEC);
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (program < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    // Everything the child needs is made before the fork: after it, in a
    // process that may have other threads, only plain system calls are safe.
    std::vector<char*> argv;
    for (const std::string& a : options.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const bool drop = options.asNobody && ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(devNull, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
            ::_exit(126);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0))
            ::_exit(126);
        ::fexecve(program, argv.data(), environ);
        ::_exit(127);
    }
    ::close(program);
    ::close(devNull);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    run.started = true;
    const auto deadline = started + std::chrono::milliseconds(options.boundMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Enough to show what went wrong; a tool that floods its
                // output is stopped at the bound all the same.
                if (sinks[i]->size() < (1u << 20))
                    sinks[i]->append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    run.peakRssKib = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

// The command line of a row on file: voltrim-cli itself, or for a file that
// goes before its open, program acting as the tool.
inline ChildOptions badInputRun(const std::string& cli, const std::string& program, BadInput input,
                                const FileCommandRow& command, const std::string& file,
                                const std::string& dir) {
    ChildOptions options;
    if (input == BadInput::RemovedBeforeItsOpen)
        options.argv = {program, AS_CLI_REMOVING_ARGUMENT, file};
    else
        options.argv = {cli};
    for (std::string a : command.args) {
        for (size_t at = a.find("{file}"); at != std::string::npos; at = a.find("{file}"))
            a.replace(at, 6, file);
        for (size_t at = a.find("{dir}"); at != std::string::npos; at = a.find("{dir}"))
            a.replace(at, 5, dir);
        options.argv.push_back(a);
    }
    options.asNobody = input == BadInput::Unreadable;
    return options;
}
