// Launches the program with posix_spawn.

#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

std::vector<std::string> arguments_in_utf8(int argc, char** argv)
{
    // The bytes as given: the paths the suite is handed are UTF-8 already.
    return {argv + 1, argv + argc};
}

namespace {

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

// Reads what is available; returns false at end of file.
bool drain(int fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            check(false, "read");
        }
    }
}

// This side's end of a pipe, read as the child writes; the child's end stays blocking, as usual.
int nonblocking(int fd)
{
    check(fcntl(fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    return fd;
}

// Descriptors closed together when they go out of scope, or earlier with close_all.
struct Descriptors {
    std::vector<int> fds;
    int add(int fd)
    {
        fds.push_back(fd);
        return fd;
    }
    void close_all()
    {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
        fds.clear();
    }
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() { close_all(); }
};

// Whether the child has exited, without reaping it: until it is reaped, its number stays its
// process group's, which no other process can then take.
bool has_exited(pid_t pid)
{
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    check(waited == 0 || errno == EINTR, "waitid");
    return waited == 0 && info.si_pid == pid;
}

// Reads until the output ends, not only until the child exits: a child it left holding the
// output would keep a shell's $(...) waiting too. Stops at the time limit.
void read_to_end(pid_t pid, int stdout_reader, int stderr_reader, Outcome& run)
{
    std::array<pollfd, 2> streams = {{{stdout_reader, POLLIN, 0}, {stderr_reader, POLLIN, 0}}};
    const std::array<std::string*, 2> captures = {&run.out, &run.err};
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    bool exited = false;
    for (;;) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams.at(i).fd >= 0 && !drain(streams.at(i).fd, *captures.at(i))) {
                streams.at(i).fd = -1;  // ended: poll no longer looks at it
            }
        }
        exited = exited || has_exited(pid);
        const bool ended = std::all_of(streams.begin(), streams.end(),
                                       [](const pollfd& stream) { return stream.fd < 0; });
        if (exited && ended) {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            return;
        }
        // Until the child has exited, look again every few milliseconds: once its output has
        // ended, nothing is left to wake poll when it does.
        const auto poll_for = exited ? left : std::min(left, std::chrono::milliseconds(10));
        poll(streams.data(), streams.size(), static_cast<int>(poll_for.count()));
    }
}

// Ends whatever is still running (everything, on a time-out; else anything the child left
// behind), then reaps the child.
void end_and_reap(pid_t pid, Outcome& run)
{
    kill(-pid, SIGKILL);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) == -1) {
        check(errno == EINTR, "waitpid");
    }
    run.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

Outcome launch(const Target& target, const Launch& launch)
{
    // With a standard descriptor of ours closed, a pipe made for the child could take its number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            open("/dev/null", O_RDWR);
        }
    }
    // This process writes to no pipe of the child's, but an ignored SIGPIPE is what a child
    // started for ReaderGone inherits (see below).
    signal(SIGPIPE, SIG_IGN);

    Descriptors ours;    // this side's ends
    Descriptors childs;  // the child's ends, closed here once it has its copies
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);

    switch (launch.in) {
    case Stdin::Empty:
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case Stdin::NeverEnds: {
        int ends[2];
        check(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
        posix_spawn_file_actions_adddup2(&actions, childs.add(ends[0]), STDIN_FILENO);
        ours.add(ends[1]);
        break;
    }
    case Stdin::None:
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        break;
    }

    int stdout_reader = -1;
    int stdout_file = -1;
    switch (launch.out) {
    case Stdout::Pipe:
    case Stdout::ReaderGone: {
        int ends[2];
        check(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
        posix_spawn_file_actions_adddup2(&actions, childs.add(ends[1]), STDOUT_FILENO);
        if (launch.out == Stdout::ReaderGone) {
            close(ends[0]);
        } else {
            stdout_reader = ours.add(nonblocking(ends[0]));
        }
        break;
    }
    case Stdout::File: {
        char path[] = "/tmp/matrix-printer-test-XXXXXX";
        stdout_file = ours.add(mkostemp(path, O_CLOEXEC));
        check(stdout_file >= 0, "mkostemp");
        unlink(path);
        posix_spawn_file_actions_adddup2(&actions, stdout_file, STDOUT_FILENO);
        break;
    }
    case Stdout::ReadOnly:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case Stdout::DiskFull:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.disk_full_device.c_str(),
                                         O_WRONLY, 0);
        break;
    case Stdout::None:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    }

    int stderr_ends[2];
    check(pipe2(stderr_ends, O_CLOEXEC) == 0, "pipe2");
    const int stderr_reader = ours.add(nonblocking(stderr_ends[0]));
    posix_spawn_file_actions_adddup2(&actions, childs.add(stderr_ends[1]), STDERR_FILENO);

    // Own process group, so a timeout also ends whatever an emulator started. SIGPIPE at its
    // default, as a shell leaves it, except with the reader gone: there the default would end the
    // child inside the kernel before its write returned, and the case is about the failed write
    // that a child started with SIGPIPE ignored sees.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    if (launch.out != Stdout::ReaderGone) {
        sigaddset(&default_signals, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> words = target.emulator;
    words.push_back(target.program);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_strings = launch.environment;
    std::vector<char*> envp;
    for (auto& entry : env_strings) {
        envp.push_back(entry.data());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error =
        posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawn_error != 0) {
        errno = spawn_error;
        check(false, "cannot start " + words.front());
    }
    // The child has its copies; held here too, they would keep the pipes from ever ending.
    childs.close_all();

    Outcome run;
    read_to_end(pid, stdout_reader, stderr_reader, run);
    end_and_reap(pid, run);

    if (stdout_file >= 0) {
        check(lseek(stdout_file, 0, SEEK_SET) == 0, "lseek");
        drain(stdout_file, run.out);
    }
    return run;
}
