// Starts what launch.cpp has decided with fork and exec, in a process group (or session) of its
// own so that ending the group ends it and anything it started. The child sets itself up between
// the two and reports a step that failed on a pipe that exec closes, so that the harness learns
// why.

#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// POSIX declares these in the C headers, not in <csignal>, <cstdlib> and <cstring>.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction, kill, the signal sets
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): posix_openpt, ptsname, mkostemp
#include <string.h>  // NOLINT(modernize-deprecated-headers): sigabbrev_np

#include "launch_platform.h"

std::vector<std::string> arguments_in_utf8(int argc, char** argv)
{
    // The bytes as given: the paths the suite is handed are UTF-8 already.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main's own argv
    return {argv + 1, argv + argc};
}

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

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
bool drain(int descriptor, std::string& into)
{
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = read(descriptor, buffer.data(), buffer.size());
        if (count > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno == EIO) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            fail("read");
        }
    }
}

// A name for mkostemp in the scratch folder that TMPDIR names.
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

// The slave side, opened here as a shell holds its terminal: not as this process's controlling
// terminal.
int open_slave(int master, Descriptors& holder)
{
    const char* const slave_name = ptsname(master);
    check(slave_name != nullptr, "ptsname");
    const int slave = holder.add(open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    check(slave >= 0, "open the terminal");
    return slave;
}

// Output processing off, so that what the master reads is what the child wrote ("\n" stays
// "\n").
void pass_bytes_unchanged(int slave)
{
    termios settings{};
    check(tcgetattr(slave, &settings) == 0, "tcgetattr");
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    check(tcsetattr(slave, TCSANOW, &settings) == 0, "tcsetattr");
}

// What a shell sees of its terminal description after a program: the terminal's settings and
// window size, and the description's own file status flags.
struct TerminalState {
    termios settings{};
    winsize window{};
    int status_flags = 0;
};

TerminalState state_of(int terminal)
{
    TerminalState state;
    check(tcgetattr(terminal, &state.settings) == 0, "tcgetattr");
    check(ioctl(terminal, TIOCGWINSZ, &state.window) == 0, "ioctl TIOCGWINSZ");
    state.status_flags = fcntl(terminal, F_GETFL);
    check(state.status_flags != -1, "fcntl F_GETFL");
    return state;
}

std::string control_character(std::size_t index)
{
    static const std::array<std::pair<std::size_t, const char*>, 16> names = {{
        {VINTR, "VINTR"},
        {VQUIT, "VQUIT"},
        {VERASE, "VERASE"},
        {VKILL, "VKILL"},
        {VEOF, "VEOF"},
        {VTIME, "VTIME"},
        {VMIN, "VMIN"},
        {VSTART, "VSTART"},
        {VSTOP, "VSTOP"},
        {VSUSP, "VSUSP"},
        {VEOL, "VEOL"},
        {VREPRINT, "VREPRINT"},
        {VDISCARD, "VDISCARD"},
        {VWERASE, "VWERASE"},
        {VLNEXT, "VLNEXT"},
        {VEOL2, "VEOL2"},
    }};
    const auto* const found = std::find_if(names.begin(), names.end(),
                                           [&](const auto& name) { return name.first == index; });
    return found != names.end() ? found->second : "c_cc[" + std::to_string(index) + "]";
}

void compare(const std::string& description, const TerminalState& before,
             const TerminalState& after, std::vector<Change>& changes)
{
    const std::string terminal = "the terminal's ";
    const termios& was = before.settings;
    const termios& now = after.settings;
    compare_bits(terminal + "c_iflag", was.c_iflag, now.c_iflag,
                 {{IGNBRK, "IGNBRK"},
                  {BRKINT, "BRKINT"},
                  {IGNPAR, "IGNPAR"},
                  {PARMRK, "PARMRK"},
                  {INPCK, "INPCK"},
                  {ISTRIP, "ISTRIP"},
                  {INLCR, "INLCR"},
                  {IGNCR, "IGNCR"},
                  {ICRNL, "ICRNL"},
                  {IXON, "IXON"},
                  {IXANY, "IXANY"},
                  {IXOFF, "IXOFF"},
                  {IMAXBEL, "IMAXBEL"}},
                 changes);
    compare_bits(terminal + "c_oflag", was.c_oflag, now.c_oflag,
                 {{OPOST, "OPOST"},
                  {ONLCR, "ONLCR"},
                  {OCRNL, "OCRNL"},
                  {ONOCR, "ONOCR"},
                  {ONLRET, "ONLRET"}},
                 changes);
    compare_bits(terminal + "c_cflag", was.c_cflag, now.c_cflag,
                 {{CSTOPB, "CSTOPB"},
                  {CREAD, "CREAD"},
                  {PARENB, "PARENB"},
                  {PARODD, "PARODD"},
                  {HUPCL, "HUPCL"},
                  {CLOCAL, "CLOCAL"}},
                 changes);
    compare_bits(terminal + "c_lflag", was.c_lflag, now.c_lflag,
                 {{ISIG, "ISIG"},
                  {ICANON, "ICANON"},
                  {ECHO, "ECHO"},
                  {ECHOE, "ECHOE"},
                  {ECHOK, "ECHOK"},
                  {ECHONL, "ECHONL"},
                  {NOFLSH, "NOFLSH"},
                  {TOSTOP, "TOSTOP"},
                  {ECHOCTL, "ECHOCTL"},
                  {ECHOPRT, "ECHOPRT"},
                  {ECHOKE, "ECHOKE"},
                  {FLUSHO, "FLUSHO"},
                  {PENDIN, "PENDIN"},
                  {IEXTEN, "IEXTEN"}},
                 changes);
    for (std::size_t index = 0; index < NCCS; ++index) {
        compare_value(terminal + "control character " + control_character(index),
                      static_cast<int>(was.c_cc[index]), static_cast<int>(now.c_cc[index]),
                      changes);
    }
    compare_value(terminal + "input speed", cfgetispeed(&was), cfgetispeed(&now), changes);
    compare_value(terminal + "output speed", cfgetospeed(&was), cfgetospeed(&now), changes);
    compare_value(terminal + "rows", before.window.ws_row, after.window.ws_row, changes);
    compare_value(terminal + "columns", before.window.ws_col, after.window.ws_col, changes);
    compare_value(terminal + "width in pixels", before.window.ws_xpixel, after.window.ws_xpixel,
                  changes);
    compare_value(terminal + "height in pixels", before.window.ws_ypixel, after.window.ws_ypixel,
                  changes);
    compare_bits(
        "the file status flags of " + description, static_cast<unsigned>(before.status_flags),
        static_cast<unsigned>(after.status_flags),
        {{O_NONBLOCK, "O_NONBLOCK"}, {O_APPEND, "O_APPEND"}, {O_ASYNC, "O_ASYNC"}}, changes);
}

// The null-ended array of C strings that exec takes, pointing into `words`.
std::vector<char*> null_terminated(std::vector<std::string>& words)
{
    std::vector<char*> pointers(words.size() + 1, nullptr);
    // Not a const reference: exec takes char*, which only the non-const data() gives.
    std::transform(words.begin(), words.end(), pointers.begin(),
                   // cppcheck-suppress constParameterReference
                   [](std::string& word) { return word.data(); });
    return pointers;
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
    const char* const abbreviation = sigabbrev_np(number);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(number);
}

// With a standard descriptor of ours closed, a pipe made for the child could take its number.
void fill_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            open("/dev/null", O_RDWR);
        }
    }
}

// What the child does to one of its descriptors before it becomes the program.
struct DescriptorAction {
    enum class Kind : std::uint8_t { Open, Duplicate, Close };
    Kind kind;
    int target;
    int source = -1;             // Duplicate
    const char* path = nullptr;  // Open
    int flags = 0;               // Open
};

DescriptorAction open_as(int target, const char* path, int flags)
{
    return {DescriptorAction::Kind::Open, target, -1, path, flags};
}
DescriptorAction duplicate_as(int target, int source)
{
    return {DescriptorAction::Kind::Duplicate, target, source};
}
DescriptorAction close_it(int target) { return {DescriptorAction::Kind::Close, target}; }

enum class Group : std::uint8_t {
    Own,  // a process group of its own
    // A session of its own, as a shell's job: stdin's terminal its controlling terminal, its group
    // in the foreground.
    SessionOnTerminal,
};

// What the child's start needs, all made before fork: after it, the child only makes system
// calls.
struct Start {
    std::vector<DescriptorAction> actions;  // in order
    Group group = Group::Own;
    bool file_size_limited = false;
    bool sigpipe_ignored = false;
    // Where closing descriptors one at a time stops: the hard limit on them, not the soft one,
    // which may have been lowered below one already open.
    unsigned descriptor_limit = 0;
    std::string folder;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Less than the matrix: the program's write is cut short there, and the next one fails.
constexpr rlim_t file_size_limit = 10;

enum class Step : std::uint8_t {
    Group,
    Descriptors,
    ControllingTerminal,
    Foreground,
    FileSizeLimit,
    Signals,
    OtherDescriptors,
    Folder,
    Exec,
};

const char* what_failed(Step step)
{
    switch (step) {
    case Step::Group:
        return "take a process group or session of its own (setpgid, setsid)";
    case Step::Descriptors:
        return "set up its standard descriptors (open, dup2)";
    case Step::ControllingTerminal:
        return "make the terminal its controlling terminal (TIOCSCTTY)";
    case Step::Foreground:
        return "find its group in the terminal's foreground (tcgetpgrp)";
    case Step::FileSizeLimit:
        return "limit the size of its files (setrlimit)";
    case Step::Signals:
        return "set up its signals (sigaction, sigprocmask)";
    case Step::OtherDescriptors:
        return "close the descriptors it should not inherit (close_range, close)";
    case Step::Folder:
        return "enter its current folder (chdir)";
    case Step::Exec:
        return "execute it (execvpe)";
    }
    return "an unknown step";
}

struct Failure {
    Step step;
    int error;
};

[[noreturn]] void report_and_exit(int report, Step step)
{
    const Failure failure{step, errno};
    // If even this fails, this side sees the child end without a word, and says so.
    while (write(report, &failure, sizeof failure) == -1 && errno == EINTR) {
    }
    _exit(127);
}

// One descriptor action, in the child; false if it failed.
bool apply(const DescriptorAction& action)
{
    switch (action.kind) {
    case DescriptorAction::Kind::Open: {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): no file is made, so no mode
        const int opened = open(action.path, action.flags);
        return opened == action.target ||
               (opened != -1 && dup2(opened, action.target) != -1 && close(opened) == 0);
    }
    case DescriptorAction::Kind::Duplicate:
        return dup2(action.source, action.target) != -1;
    case DescriptorAction::Kind::Close:
        close(action.target);  // whether it was open or not, it is not now
        return true;
    }
    return false;
}

// In the child: every signal at its default and none blocked, as a shell starts a program. Exec
// keeps an ignored signal ignored and a blocked one blocked, and this process ignores SIGPIPE and
// SIGXFSZ, as whatever started it may others. Ignored only what the case asks for: SIGPIPE, and
// SIGXFSZ with the file size limit, so that a write past it fails.
bool reset_signals(const Start& start)
{
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    // All but the C library's own, which it refuses to have set.
    sigset_t settable;
    if (sigfillset(&settable) != 0) {
        return false;
    }
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP || sigismember(&settable, number) != 1) {
            continue;
        }
        const bool ignore = (number == SIGPIPE && start.sigpipe_ignored) ||
                            (number == SIGXFSZ && start.file_size_limited);
        if (sigaction(number, ignore ? &ignored : &by_default, nullptr) != 0) {
            return false;
        }
    }
    sigset_t none;
    return sigemptyset(&none) == 0 && sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Closes first to last in one call, where the C library (glibc 2.34) and the kernel (Linux 5.9)
// have one.
bool closed_at_once(unsigned first, unsigned last)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return close_range(first, last, 0) == 0;
#else
    static_cast<void>(first);
    static_cast<void>(last);
    return false;
#endif
}

// In the child: closes descriptors first to last; false if one that was open is still.
bool close_descriptors(unsigned first, unsigned last, unsigned limit)
{
    // cppcheck reads no system headers, so it takes closed_at_once's #else for glibc's too.
    // cppcheck-suppress knownConditionTrueFalse
    if (first > last || closed_at_once(first, last)) {
        return true;
    }
    // Without close_range, or refused it (by a seccomp filter, say): one at a time.
    for (unsigned descriptor = first; descriptor <= last && descriptor < limit; ++descriptor) {
        if (close(static_cast<int>(descriptor)) != 0 && errno != EBADF) {
            return false;
        }
    }
    return true;
}

// In the child, between fork and exec.
[[noreturn]] void become_program(const Start& start, int report)
{
    if (start.group == Group::Own ? setpgid(0, 0) != 0 : setsid() == -1) {
        report_and_exit(report, Step::Group);
    }
    if (!std::all_of(start.actions.begin(), start.actions.end(), apply)) {
        report_and_exit(report, Step::Descriptors);
    }
    if (start.group == Group::SessionOnTerminal) {
        if (ioctl(STDIN_FILENO, TIOCSCTTY, 0) == -1) {
            report_and_exit(report, Step::ControllingTerminal);
        }
        if (tcgetpgrp(STDIN_FILENO) != getpid()) {
            report_and_exit(report, Step::Foreground);
        }
    }
    if (start.file_size_limited) {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            report_and_exit(report, Step::FileSizeLimit);
        }
        limit.rlim_cur = file_size_limit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            report_and_exit(report, Step::FileSizeLimit);
        }
    }
    if (!reset_signals(start)) {
        report_and_exit(report, Step::Signals);
    }
    // Only stdin, stdout and stderr go on to the program, whatever this process holds without
    // close-on-exec (from what started it, say); the report pipe closes at exec.
    const auto reporting = static_cast<unsigned>(report);
    if (!close_descriptors(3, reporting - 1, start.descriptor_limit) ||
        !close_descriptors(reporting + 1, ~0U, start.descriptor_limit)) {
        report_and_exit(report, Step::OtherDescriptors);
    }
    if (!start.folder.empty() && chdir(start.folder.c_str()) != 0) {
        report_and_exit(report, Step::Folder);
    }
    execvpe(start.argv[0], start.argv.data(), start.envp.data());
    report_and_exit(report, Step::Exec);
}

// Returns once the child has become the program; throws what failed if it could not.
pid_t start_child(const Start& start)
{
    std::array<int, 2> report{};
    check(pipe2(report.data(), O_CLOEXEC) == 0, "pipe2");
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        become_program(start, report[1]);
    }
    const int fork_error = errno;
    close(report[1]);
    if (pid == -1) {
        close(report[0]);
        errno = fork_error;
        fail("fork");
    }
    Failure failure{};
    ssize_t count = 0;
    while ((count = read(report[0], &failure, sizeof failure)) == -1 && errno == EINTR) {
    }
    close(report[0]);
    if (count == 0) {
        return pid;  // closed by exec
    }
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) == -1 && errno == EINTR) {
    }
    if (count != static_cast<ssize_t>(sizeof failure)) {
        throw std::runtime_error(
            "the child ended before it became the program, without saying why");
    }
    errno = failure.error;
    fail(std::string("starting ") + start.argv[0] + ", the child could not " +
         what_failed(failure.step));
}

void give_stdin(Stdin source, Start& start, Descriptors& ours, Descriptors& childs)
{
    switch (source) {
    case Stdin::Empty:
        start.actions.push_back(open_as(STDIN_FILENO, "/dev/null", O_RDONLY));
        break;
    case Stdin::NeverEnds: {
        std::array<int, 2> ends{};
        check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
        start.actions.push_back(duplicate_as(STDIN_FILENO, childs.add(ends[0])));
        ours.add(ends[1]);
        break;
    }
    case Stdin::None:
        start.actions.push_back(close_it(STDIN_FILENO));
        break;
    case Stdin::Console:  // with stdout and stderr: see Stdout::Console
        break;
    }
}

// What a kind of stdout means here, decided for each kind in give_stdout alone.
struct StdoutPlan {
    int reader = -1;  // a pipe or terminal, read as the child writes
    // A terminal that this side holds too, as a shell does, so the master never reads its end:
    // the output has ended once the child has, and what it wrote is read.
    bool reader_ends_with_child = false;
    int file = -1;              // a file, read back once the child is done
    bool stderr_given = false;  // stderr goes where stdout does
    // The terminal descriptions the child inherits, looked at before and after its run.
    std::vector<std::pair<std::string, int>> terminals;
};

StdoutPlan give_stdout(const std::string& disk_full_device, Stdout out, Start& start,
                       Descriptors& ours, Descriptors& childs)
{
    StdoutPlan plan;
    const auto pipe_for_child = [&](bool keep_reader) {
        std::array<int, 2> ends{};
        check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
        start.actions.push_back(duplicate_as(STDOUT_FILENO, childs.add(ends[1])));
        if (keep_reader) {
            plan.reader = ours.add(nonblocking(ends[0]));
        } else {
            close(ends[0]);
        }
    };
    const auto file_for_child = [&] {
        std::string path = scratch_template();
        plan.file = ours.add(mkostemp(path.data(), O_CLOEXEC));
        check(plan.file >= 0, "mkostemp");
        unlink(path.c_str());
        start.actions.push_back(duplicate_as(STDOUT_FILENO, plan.file));
    };
    switch (out) {
    case Stdout::Pipe:
        pipe_for_child(true);
        break;
    case Stdout::ReaderGone:
        pipe_for_child(false);
        break;
    case Stdout::File:
        file_for_child();
        break;
    case Stdout::FileSizeLimited:
        file_for_child();
        start.file_size_limited = true;
        break;
    case Stdout::Terminal: {
        const int master = open_master(ours);
        const int slave = open_slave(master, ours);
        pass_bytes_unchanged(slave);
        start.actions.push_back(duplicate_as(STDOUT_FILENO, slave));
        plan.reader = nonblocking(master);
        plan.reader_ends_with_child = true;
        plan.terminals.emplace_back("stdout's terminal description", slave);
        break;
    }
    case Stdout::ReadOnly:
        start.actions.push_back(open_as(STDOUT_FILENO, "/dev/null", O_RDONLY));
        break;
    case Stdout::DiskFull:
        start.actions.push_back(open_as(STDOUT_FILENO, disk_full_device.c_str(), O_WRONLY));
        break;
    case Stdout::None:
        start.actions.push_back(close_it(STDOUT_FILENO));
        break;
    case Stdout::Null:
        start.actions.push_back(open_as(STDOUT_FILENO, "/dev/null", O_WRONLY));
        break;
    case Stdout::HungUp: {
        // The master closed when this goes out of scope, before the child starts; the child's
        // end of a hung-up terminal is all that is left of it.
        Descriptors hung_up;
        const int slave = open_slave(open_master(hung_up), childs);
        pass_bytes_unchanged(slave);
        start.actions.push_back(duplicate_as(STDOUT_FILENO, slave));
        break;
    }
    case Stdout::Console: {
        // With its default settings, which turn each "\n" into "\r\n".
        const int master = open_master(ours);
        termios settings{};
        check(tcgetattr(master, &settings) == 0, "tcgetattr");
        const tcflag_t line_ends = OPOST | ONLCR | OCRNL | ONOCR | ONLRET;
        if ((settings.c_oflag & line_ends) != (OPOST | ONLCR)) {
            throw std::runtime_error(R"(a new terminal here does not turn "\n" into "\r\n")");
        }
        const int slave = open_slave(master, ours);
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            start.actions.push_back(duplicate_as(standard, slave));
        }
        start.group = Group::SessionOnTerminal;
        plan.reader = nonblocking(master);
        plan.reader_ends_with_child = true;
        plan.stderr_given = true;
        plan.terminals.emplace_back("the terminal description of stdin, stdout and stderr", slave);
        break;
    }
    }
    return plan;
}

// Returns this side's end.
int give_stderr(Start& start, Descriptors& ours, Descriptors& childs)
{
    std::array<int, 2> ends{};
    check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
    start.actions.push_back(duplicate_as(STDERR_FILENO, childs.add(ends[1])));
    return ours.add(nonblocking(ends[0]));
}

// Reads until the output ends, not only until the child exits: a child it left holding the
// output would keep a shell's $(...) waiting too. Stops at the time limit.
void read_to_end(pid_t pid, const StdoutPlan& out, int stderr_reader, Outcome& run)
{
    std::array<pollfd, 2> streams = {{{out.reader, POLLIN, 0}, {stderr_reader, POLLIN, 0}}};
    const std::array<std::string*, 2> captures = {&run.out, &run.err};
    const std::array<bool, 2> ends_with_child = {out.reader_ends_with_child, false};
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    bool exited = false;
    for (;;) {
        // Seen before reading: all that the child wrote is then there to read.
        exited = exited || has_exited(pid);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams.at(i).fd >= 0 &&
                (!drain(streams.at(i).fd, *captures.at(i)) || (exited && ends_with_child.at(i)))) {
                streams.at(i).fd = -1;  // ended: poll no longer looks at it
            }
        }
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

}  // namespace

std::vector<std::string> platform::environment()
{
    std::vector<std::string> entries;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): a C array, null ended
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

bool platform::same_name(const std::string& left, const std::string& right)
{
    return left == right;
}

Outcome platform::run(const Command& command)
{
    fill_standard_descriptors();
    // This process leaves the child's settings alone: it ignores SIGPIPE and SIGXFSZ, to see
    // its own writes fail instead.
    check(std::signal(SIGPIPE, SIG_IGN) != SIG_ERR, "signal");
    check(std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR, "signal");

    Descriptors ours;    // this side's ends
    Descriptors childs;  // the child's ends, closed here once it has its copies
    Start start;
    give_stdin(command.in, start, ours, childs);
    const StdoutPlan out = give_stdout(command.disk_full_device, command.out, start, ours, childs);
    const int stderr_reader = out.stderr_given ? -1 : give_stderr(start, ours, childs);
    start.sigpipe_ignored = command.sigpipe == Sigpipe::Ignored;
    rlimit descriptors{};
    check(getrlimit(RLIMIT_NOFILE, &descriptors) == 0, "getrlimit");
    start.descriptor_limit = static_cast<unsigned>(
        std::min<rlim_t>(descriptors.rlim_max, std::numeric_limits<unsigned>::max()));
    start.folder = command.folder;

    // exec takes them as writable C strings.
    std::vector<std::string> words = command.words;
    start.argv = null_terminated(words);
    std::vector<std::string> variables = command.environment;
    start.envp = null_terminated(variables);

    std::vector<TerminalState> before(out.terminals.size());
    std::transform(out.terminals.begin(), out.terminals.end(), before.begin(),
                   [](const auto& terminal) { return state_of(terminal.second); });
    const pid_t pid = start_child(start);
    // The child has its copies; held here too, they would keep the pipes from ever ending.
    childs.close_all();

    Outcome run;
    read_to_end(pid, out, stderr_reader, run);
    end_and_reap(pid, run);
    if (out.file >= 0) {
        check(lseek(out.file, 0, SEEK_SET) == 0, "lseek");
        drain(out.file, run.out);
    }
    for (std::size_t i = 0; i < out.terminals.size(); ++i) {
        compare(out.terminals.at(i).first, before.at(i), state_of(out.terminals.at(i).second),
                run.changes);
    }
    return run;
}
