// Launches the program with posix_spawn, in a process group of its own so that ending the group
// ends it and anything it started.

#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

std::vector<std::string> arguments_in_utf8(int argc, char** argv)
{
    // The bytes as given: the paths the suite is handed are UTF-8 already.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main's own argv
    return {argv + 1, argv + argc};
}

namespace {

void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void check(bool succeeded, const std::string& what)
{
    if (!succeeded) {
        fail(what);
    }
}

// Descriptors closed together when they go out of scope, or earlier with close_all.
class Descriptors {
public:
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors(Descriptors&&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    Descriptors& operator=(Descriptors&&) = delete;
    ~Descriptors() { close_all(); }

    int add(int descriptor)
    {
        descriptors_.push_back(descriptor);
        return descriptor;
    }
    void close_all()
    {
        for (const int descriptor : descriptors_) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
        descriptors_.clear();
    }

private:
    std::vector<int> descriptors_;
};

// This side's end of a pipe or terminal, read as the child writes; the child's end stays
// blocking, as usual.
int nonblocking(int descriptor)
{
    check(fcntl(descriptor, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    return descriptor;
}

// Reads what is there; returns false once the stream has ended. A pseudo-terminal's master
// reads EIO, not end of file, once the last descriptor of its slave side is closed.
bool drain(int descriptor, std::string& into, bool eio_is_end)
{
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = read(descriptor, buffer.data(), buffer.size());
        if (count > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || (errno == EIO && eio_is_end)) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            fail("read");
        }
    }
}

// A pseudo-terminal, its output processing off so that what the master reads is what the child
// wrote ("\n" stays "\n").
struct Terminal {
    int master;  // this side's end
    int slave;   // the child's
};

// A name for mkostemp or mkdtemp in the scratch folder that TMPDIR names.
std::string scratch_template()
{
    return (std::filesystem::temp_directory_path() / "matrix-printer-test-XXXXXX").string();
}

// A new pseudo-terminal's master side, its slave side ready to be opened by ptsname.
int open_master(Descriptors& ours)
{
    const int master = ours.add(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master < 0 && (errno == ENODEV || errno == ENOENT)) {
        throw Unavailable(std::string("posix_openpt: ") + std::strerror(errno) +
                          ": this system has no pseudo-terminals");
    }
    check(master >= 0, "posix_openpt");
    check(grantpt(master) == 0, "grantpt");
    check(unlockpt(master) == 0, "unlockpt");
    return master;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named for whose ends they keep
Terminal open_terminal(Descriptors& ours, Descriptors& childs)
{
    const int master = open_master(ours);
    const char* const slave_name = ptsname(master);
    check(slave_name != nullptr, "ptsname");
    const int slave = childs.add(open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    check(slave >= 0, "open the terminal");
    termios settings{};
    check(tcgetattr(slave, &settings) == 0, "tcgetattr");
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    check(tcsetattr(slave, TCSANOW, &settings) == 0, "tcsetattr");
    return {master, slave};
}

// The null-ended array of C strings that exec takes, pointing into `words`.
std::vector<char*> null_terminated(std::vector<std::string>& words)
{
    std::vector<char*> pointers(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), pointers.begin(),
                   [](std::string& word) { return word.data(); });
    return pointers;
}

// The child's environment as NAME=VALUE strings: the case's settings, then, unless it starts
// empty, this process's variables that the settings do not give.
std::vector<std::string> environment_of(const Launch& launch)
{
    std::vector<std::string> entries = launch.settings;
    if (launch.environment == Environment::Inherited) {
        const auto overridden = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(
                launch.settings.begin(), launch.settings.end(),
                [&](const std::string& setting) { return setting.rfind(name, 0) == 0; });
        };
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): a C array, null ended
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!overridden(*entry)) {
                entries.emplace_back(*entry);
            }
        }
    }
    return entries;
}

// Whether the child has exited, without reaping it: until it is reaped, its number stays its
// process group's, which no other process can then take.
bool has_exited(pid_t pid)
{
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    check(waited == 0 || errno == EINTR, "waitid");
    return waited == 0 && info.si_pid == pid;
}

std::string signal_name(int number)
{
    switch (number) {
    case SIGPIPE:
        return "SIGPIPE";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGKILL:
        return "SIGKILL";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(number);
    }
}

// One of posix_spawn's objects (file actions, attributes), destroyed when done.
template <typename Object, int (*initialise)(Object*), int (*destroy)(Object*)>
class SpawnObject {
public:
    SpawnObject() { initialise(&object_); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject(SpawnObject&&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    SpawnObject& operator=(SpawnObject&&) = delete;
    ~SpawnObject() { destroy(&object_); }

    Object* get() { return &object_; }

private:
    Object object_{};
};
using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using Attributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// With a standard descriptor of ours closed, a pipe made for the child could take its number.
void fill_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            open("/dev/null", O_RDWR);
        }
    }
}

void give_stdin(Stdin source, posix_spawn_file_actions_t* actions, Descriptors& ours,
                Descriptors& childs)
{
    switch (source) {
    case Stdin::Empty:
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case Stdin::NeverEnds: {
        std::array<int, 2> ends{};
        check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
        posix_spawn_file_actions_adddup2(actions, childs.add(ends[0]), STDIN_FILENO);
        ours.add(ends[1]);
        break;
    }
    case Stdin::None:
        posix_spawn_file_actions_addclose(actions, STDIN_FILENO);
        break;
    case Stdin::Console:  // with stdout and stderr: see Console
        break;
    }
}

// Where this side finds what the child writes to stdout.
struct CapturedStdout {
    int reader = -1;  // a pipe or terminal, read as the child writes
    bool reader_is_terminal = false;
    int file = -1;  // a file, read back once the child is done
};

CapturedStdout give_stdout(const Target& target, Stdout out, posix_spawn_file_actions_t* actions,
                           Descriptors& ours, Descriptors& childs)
{
    CapturedStdout captured;
    switch (out) {
    case Stdout::Pipe:
    case Stdout::ReaderGone: {
        std::array<int, 2> ends{};
        check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
        posix_spawn_file_actions_adddup2(actions, childs.add(ends[1]), STDOUT_FILENO);
        if (out == Stdout::ReaderGone) {
            close(ends[0]);
        } else {
            captured.reader = ours.add(nonblocking(ends[0]));
        }
        break;
    }
    case Stdout::File:
    case Stdout::FileSizeLimited: {
        std::string path = scratch_template();
        captured.file = ours.add(mkostemp(path.data(), O_CLOEXEC));
        check(captured.file >= 0, "mkostemp");
        unlink(path.c_str());
        posix_spawn_file_actions_adddup2(actions, captured.file, STDOUT_FILENO);
        break;
    }
    case Stdout::Terminal: {
        const Terminal terminal = open_terminal(ours, childs);
        posix_spawn_file_actions_adddup2(actions, terminal.slave, STDOUT_FILENO);
        captured.reader = nonblocking(terminal.master);
        captured.reader_is_terminal = true;
        break;
    }
    case Stdout::ReadOnly:
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case Stdout::DiskFull:
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, target.disk_full_device.c_str(),
                                         O_WRONLY, 0);
        break;
    case Stdout::None:
        posix_spawn_file_actions_addclose(actions, STDOUT_FILENO);
        break;
    case Stdout::Null:
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    case Stdout::HungUp: {
        Descriptors hung_up;
        posix_spawn_file_actions_adddup2(actions, open_terminal(hung_up, childs).slave,
                                         STDOUT_FILENO);
        break;
    }
    case Stdout::Console:  // with stdin and stderr: see Console
        break;
    }
    return captured;
}

// Returns this side's end.
int give_stderr(posix_spawn_file_actions_t* actions, Descriptors& ours, Descriptors& childs)
{
    std::array<int, 2> ends{};
    check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
    posix_spawn_file_actions_adddup2(actions, childs.add(ends[1]), STDERR_FILENO);
    return ours.add(nonblocking(ends[0]));
}

pid_t spawn(const Target& target, const Launch& launch, const posix_spawn_file_actions_t* actions)
{
    // Its own process group, so that one kill ends it and whatever it started (an emulator's
    // processes, or a child it left behind). No signal blocked, and SIGPIPE at its default unless
    // the case wants it ignored: this process ignores it, and an ignored signal is inherited.
    Attributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    if (launch.sigpipe == Sigpipe::Default) {
        sigaddset(&default_signals, SIGPIPE);
    }
    if (launch.out != Stdout::FileSizeLimited) {
        sigaddset(&default_signals, SIGXFSZ);
    }
    check(std::signal(SIGPIPE, SIG_IGN) != SIG_ERR, "signal");
    check(std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR, "signal");
    posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    // On a console, a session of its own instead, whose one group is the child's.
    posix_spawnattr_setpgroup(attributes.get(), 0);
    const short group = launch.out == Stdout::Console ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(attributes.get(), static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                  POSIX_SPAWN_SETSIGDEF | group));

    std::vector<std::string> words = target.emulator;
    words.push_back(target.program);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv = null_terminated(words);
    std::vector<std::string> environment = environment_of(launch);
    std::vector<char*> envp = null_terminated(environment);

    pid_t pid = 0;
    const int spawn_error =
        posix_spawnp(&pid, argv[0], actions, attributes.get(), argv.data(), envp.data());
    if (spawn_error != 0) {
        errno = spawn_error;
        fail("cannot start " + words.front());
    }
    return pid;
}

// Lowers this process's soft limit on the size of the files it writes, for as long as it takes to
// start a child that inherits it; nothing here writes a file in the meantime.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        check(getrlimit(RLIMIT_FSIZE, &previous_) == 0, "getrlimit");
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        check(setrlimit(RLIMIT_FSIZE, &lowered) == 0, "setrlimit");
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit(FileSizeLimit&&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(FileSizeLimit&&) = delete;
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }

private:
    rlimit previous_{};
};

// Less than the matrix: the program's write is cut short there, and the next one fails.
constexpr rlim_t file_size_limit = 10;

pid_t spawn_limited(const Target& target, const Launch& launch,
                    const posix_spawn_file_actions_t* actions)
{
    const FileSizeLimit limit(file_size_limit);
    return spawn(target, launch, actions);
}

// Reads until the output ends, not only until the child exits: a child it left holding the
// output would keep a shell's $(...) waiting too. Stops at the time limit.
void read_to_end(pid_t pid, const CapturedStdout& out, int stderr_reader, Outcome& run)
{
    std::array<pollfd, 2> streams = {{{out.reader, POLLIN, 0}, {stderr_reader, POLLIN, 0}}};
    const std::array<std::string*, 2> captures = {&run.out, &run.err};
    const std::array<bool, 2> eio_is_end = {out.reader_is_terminal, false};
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    bool exited = false;
    for (;;) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams.at(i).fd >= 0 &&
                !drain(streams.at(i).fd, *captures.at(i), eio_is_end.at(i))) {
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
    if (WIFSIGNALED(wait_status)) {
        run.exit_code = 128 + WTERMSIG(wait_status);
        run.signal = signal_name(WTERMSIG(wait_status));
    } else {
        run.exit_code = WEXITSTATUS(wait_status);
    }
}

// A pseudo-terminal for all three standard streams, which the child opens as the first terminal
// of the new session it starts in: so it becomes the session's controlling terminal, with the
// child's group in the foreground, as for a job that a shell starts. Its settings stay the
// defaults: output processing turns each "\n" into "\r\n".
//
// posix_spawn returns only once the program has started, too late to see the session it had: so
// the child, once the terminal is its own, waits at a FIFO (the gate) for the session to be
// checked from here.
class Console {
public:
    Console(posix_spawn_file_actions_t* actions, Descriptors& ours) : master_(open_master(ours))
    {
        const char* const slave_name = ptsname(master_);
        check(slave_name != nullptr, "ptsname");
        termios settings{};
        check(tcgetattr(master_, &settings) == 0, "tcgetattr");
        const tcflag_t line_ends = OPOST | ONLCR | OCRNL | ONOCR | ONLRET;
        if ((settings.c_oflag & line_ends) != (OPOST | ONLCR)) {
            throw std::runtime_error(R"(a new terminal here does not turn "\n" into "\r\n")");
        }

        folder_ = scratch_template();
        check(mkdtemp(folder_.data()) != nullptr, "mkdtemp");
        gate_ = folder_ + "/gate";
        if (mkfifo(gate_.c_str(), 0600) != 0) {
            const int error = errno;
            rmdir(folder_.c_str());
            errno = error;
            fail("mkfifo");
        }

        // Without O_NOCTTY: the first terminal a session leader opens becomes its controlling one.
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, slave_name, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, STDERR_FILENO);
        const int gate = STDERR_FILENO + 1;
        posix_spawn_file_actions_addopen(actions, gate, gate_.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_addclose(actions, gate);
    }
    Console(const Console&) = delete;
    Console(Console&&) = delete;
    Console& operator=(const Console&) = delete;
    Console& operator=(Console&&) = delete;
    ~Console()
    {
        if (gate_reader_ >= 0) {
            close(gate_reader_);
        }
        unlink(gate_.c_str());
        rmdir(folder_.c_str());
    }

    // This side's end, read as the child writes.
    [[nodiscard]] int master() const { return master_; }

    // Run while posix_spawn is waiting (or, under an emulator that turns its vfork into a fork,
    // while the child goes on alone): once the terminal has a session, lets the child through the
    // gate. Returns the terminal's foreground group if it is a session's leading one, else -1.
    [[nodiscard]] pid_t check_session(const std::atomic<bool>& spawn_failed)
    {
        const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
        // A terminal has a foreground group only as a session's controlling terminal, and only one
        // of that session. (Asked from this side, not with tcgetsid: qemu-user answers that with
        // 0.)
        pid_t foreground = 0;
        while (!spawn_failed && std::chrono::steady_clock::now() < deadline &&
               (foreground = tcgetpgrp(master_)) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const pid_t session = foreground > 0 ? getsid(foreground) : -1;
        // The child's open for writing returns once the FIFO is open for reading, and at once if
        // it already is: so it stays open until the child is done, wherever the child is now.
        gate_reader_ = open(gate_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return foreground > 0 && session == foreground ? foreground : -1;
    }

private:
    int master_;
    std::string folder_;
    std::string gate_;
    int gate_reader_ = -1;
};

}  // namespace

Outcome launch(const Target& target, const Launch& launch)
{
    if ((launch.in == Stdin::Console) != (launch.out == Stdout::Console)) {
        throw std::logic_error("stdin and stdout are on the console together, or neither is");
    }
    fill_standard_descriptors();
    Descriptors ours;    // this side's ends
    Descriptors childs;  // the child's ends, closed here once it has its copies
    FileActions actions;
    give_stdin(launch.in, actions.get(), ours, childs);
    CapturedStdout out = give_stdout(target, launch.out, actions.get(), ours, childs);
    std::optional<Console> console;
    int stderr_reader = -1;
    if (launch.out == Stdout::Console) {
        console.emplace(actions.get(), ours);
        out.reader = nonblocking(console->master());
        out.reader_is_terminal = true;
    } else {
        stderr_reader = give_stderr(actions.get(), ours, childs);
    }

    std::atomic<bool> spawn_failed{false};
    std::future<pid_t> leader;  // of the console's session, in its foreground
    if (console) {
        leader = std::async(std::launch::async, &Console::check_session, &*console,
                            std::cref(spawn_failed));
    }
    pid_t pid = 0;
    try {
        pid = launch.out == Stdout::FileSizeLimited ? spawn_limited(target, launch, actions.get())
                                                    : spawn(target, launch, actions.get());
    } catch (...) {
        spawn_failed = true;
        throw;  // the future's destructor waits for the check to give up
    }
    // The child has its copies; held here too, they would keep the pipes from ever ending.
    childs.close_all();

    Outcome run;
    read_to_end(pid, out, stderr_reader, run);
    end_and_reap(pid, run);
    if (out.file >= 0) {
        check(lseek(out.file, 0, SEEK_SET) == 0, "lseek");
        drain(out.file, run.out, false);
    }
    if (leader.valid() && leader.get() != pid) {
        throw std::runtime_error(
            "the terminal did not become the controlling terminal of the program's own session "
            "with its group in the foreground");
    }
    return run;
}
