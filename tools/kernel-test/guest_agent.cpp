// voltrim-guest-agent: the real-kernel stage's guest side of the line to the
// host. The guest's /init starts it on the second serial port, which qemu
// joins to a socket on the host; the host's tests (ci/guest.py) send it
// requests there, one at a time, and it starts programs in the guest, hands
// back what they print and how they end, and ends them. It decides nothing
// about a test: each row is judged on the host.
//
// One request per line, one answer line per request, every field after the
// verb in hex so that any byte may pass:
//   SEQ hello                          -> SEQ ok UPTIME_S
//   SEQ spawn USER ENVC ENV... ARG...  -> SEQ ok PID | SEQ err MESSAGE
//   SEQ read PID WAIT_MS               -> SEQ out PID OUTPUT running|exited:STATUS
//   SEQ kill PID SIGNAL                -> SEQ ok
//   SEQ poweroff                       -> SEQ ok, then the agent ends
// USER is root or nobody; ENV entries are NAME=VALUE added to the agent's
// own environment. read waits up to WAIT_MS for new output or the end, and
// answers with everything printed since the last read (standard output and
// standard error, in the order written). STATUS is the exit code, or 128 + N
// for a program that signal N ended. A line that is not a request is
// skipped: what the line carried before the host connected is noise.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int IDLE_POLL_MS = 50;

struct Child {
    int output = -1;     // the read end of its standard output and error
    std::string pending; // printed, not yet read by the host
    bool exited = false;
    int status = 0;
};

std::map<pid_t, Child> children;

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool fromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            return false;
        bytes += char(value);
    }
    return true;
}

// Reads what every child has printed so far, and notes the ones that ended.
void drain(int waitMs) {
    std::vector<pollfd> fds;
    for (auto& [pid, child] : children)
        if (child.output >= 0)
            fds.push_back({child.output, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), waitMs) > 0) {
        for (auto& [pid, child] : children) {
            if (child.output < 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(child.output, buffer, sizeof buffer);
            if (n > 0)
                child.pending.append(buffer, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(child.output);
                child.output = -1;
            }
        }
    } else if (fds.empty() && waitMs > 0) {
        ::usleep(useconds_t(waitMs) * 1000);
    }
    for (auto& [pid, child] : children) {
        int status = 0;
        if (!child.exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            child.exited = true;
            child.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
    }
}

std::string spawn(const std::vector<std::string>& fields) {
    // fields: user, env count, env..., args...
    if (fields.size() < 3)
        return "err " + toHex("spawn needs a user, an environment and a program");
    std::vector<std::string> decoded;
    for (const std::string& f : fields) {
        std::string bytes;
        if (!fromHex(f, bytes))
            return "err " + toHex("a field is not hex");
        decoded.push_back(bytes);
    }
    const bool asNobody = decoded[0] == "nobody";
    const size_t envCount = size_t(std::strtoul(decoded[1].c_str(), nullptr, 10));
    if (decoded.size() < 3 + envCount)
        return "err " + toHex("no program to start");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (size_t i = 0; i < envCount; ++i)
        env.push_back(decoded[2 + i]);
    const std::vector<std::string> args(decoded.begin() + long(2 + envCount), decoded.end());

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return "err " + toHex(std::string("pipe: ") + std::strerror(errno));
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return "err " + toHex(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(pipeFds[1], 2) < 0 ||
            ::setsid() < 0)
            ::_exit(127);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                         ::setresuid(NOBODY, NOBODY, NOBODY) != 0))
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        const char message[] = "voltrim-guest-agent: cannot start the program\n";
        [[maybe_unused]] const ssize_t ignored = ::write(2, message, sizeof message - 1);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    children[pid].output = pipeFds[0];
    return "ok " + std::to_string(pid);
}

std::string readOutput(pid_t pid, int waitMs) {
    if (children.find(pid) == children.end())
        return "err " + toHex("no such program");
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        drain(0);
        const Child& child = children[pid];
        if (child.exited || !child.pending.empty())
            break;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= waitMs)
            break;
        drain(int(std::min<long>(IDLE_POLL_MS, waitMs - elapsedMs)));
    }
    Child& child = children[pid];
    std::string answer = "out " + std::to_string(pid) + " " + toHex(child.pending) + " running";
    // Once it has ended, what it printed is all there; a process it left
    // behind may hold the pipe open for good, so the end is not waited for.
    if (child.exited) {
        char buffer[4096];
        ssize_t n;
        while (child.output >= 0 && (n = ::read(child.output, buffer, sizeof buffer)) > 0)
            child.pending.append(buffer, size_t(n));
        answer = "out " + std::to_string(pid) + " " + toHex(child.pending) +
                 " exited:" + std::to_string(child.status);
        if (child.output >= 0)
            ::close(child.output);
        children.erase(pid);
        return answer;
    }
    child.pending.clear();
    return answer;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: voltrim-guest-agent SERIAL_DEVICE\n");
        return 2;
    }
    const int line = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0) {
        std::fprintf(stderr, "voltrim-guest-agent: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    termios mode{};
    if (::tcgetattr(line, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::cfsetspeed(&mode, B115200);
        ::tcsetattr(line, TCSANOW, &mode);
    }
    std::printf("voltrim-guest-agent: serving on %s\n", argv[1]);
    std::fflush(stdout);

    std::string received;
    for (;;) {
        pollfd fd{line, POLLIN, 0};
        if (::poll(&fd, 1, IDLE_POLL_MS) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, size_t(n));
        }
        drain(0);
        size_t end;
        while ((end = received.find('\n')) != std::string::npos) {
            std::istringstream request(received.substr(0, end));
            received.erase(0, end + 1);
            std::string seq, verb, field;
            request >> seq >> verb;
            std::vector<std::string> fields;
            while (request >> field)
                fields.push_back(field);
            std::string answer;
            bool last = false;
            if (seq.empty() || seq.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (verb == "hello") {
                timespec up{};
                ::clock_gettime(CLOCK_BOOTTIME, &up);
                answer = "ok " + std::to_string(up.tv_sec);
            } else if (verb == "spawn") {
                answer = spawn(fields);
            } else if (verb == "read" && fields.size() == 2) {
                answer = readOutput(pid_t(std::atol(fields[0].c_str())), std::atoi(fields[1].c_str()));
            } else if (verb == "kill" && fields.size() == 2) {
                // The program and whatever it started in its session.
                const pid_t pid = pid_t(std::atol(fields[0].c_str()));
                if (::kill(-pid, std::atoi(fields[1].c_str())) != 0)
                    ::kill(pid, std::atoi(fields[1].c_str()));
                answer = "ok";
            } else if (verb == "poweroff") {
                answer = "ok";
                last = true;
            } else {
                continue;
            }
            if (!writeAll(line, seq + " " + answer + "\n"))
                std::fprintf(stderr, "voltrim-guest-agent: cannot write to %s\n", argv[1]);
            if (last) {
                ::tcdrain(line);
                return 0;
            }
        }
    }
}
