// Starts the program under test as a real child process and reports what it did. The cases are
// the same on every platform: launch.cpp decides what one means, and launch_posix.cpp and
// launch_windows.cpp each start it on one.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Generous enough for an emulator's start-up on a loaded machine; a hung program, or one that
// leaves its output held open, fails the case instead of hanging the suite.
constexpr std::chrono::seconds child_time_limit{60};

// The program under test and how this platform reaches it.
struct Target {
    std::string program;
    // Words put before the program (a cross build's emulator, where the kernel cannot run it).
    std::vector<std::string> emulator;
    // A device that fails every write with "disk full"; empty where the system has none.
    std::string disk_full_device;
};

enum class Stdin {
    Empty,      // the null device
    NeverEnds,  // a pipe that is held open and never written: a read would block
    None,       // no standard input at all
    Console,    // the console that stdout is on too (Stdout::Console)
};

enum class Stdout {
    Pipe,
    File,        // a regular file, read back afterwards
    Terminal,    // POSIX: a pseudo-terminal passing bytes unchanged; Windows: a console's screen
    ReadOnly,    // a handle opened for reading only
    ReaderGone,  // a pipe whose read end is already closed
    DiskFull,    // the target's disk_full_device
    None,        // no standard output at all
    Null,        // the null device (/dev/null, NUL): takes every write, keeps nothing
    // A regular file that may grow to only a few bytes (a soft RLIMIT_FSIZE), with SIGXFSZ
    // ignored, so that a write past the limit fails (POSIX only).
    FileSizeLimited,
    HungUp,  // a pseudo-terminal whose other side is already closed (POSIX only)
    // Stdin, stdout and stderr all on one console, as when a person types the program's name
    // (Stdin::Console too). POSIX: a pseudo-terminal with its default settings, opened here as a
    // shell holds it, the program inheriting that one description for all three; it is the
    // controlling terminal of a session of the program's own whose group is in the foreground, as
    // a shell's job; Outcome::out is all it received. Windows: a console with a screen, read back
    // as Outcome::screen.
    Console,
};

enum class Environment {
    Inherited,  // this process's own
    Empty,
};

// How the child starts with SIGPIPE, on POSIX; Windows has no signals.
enum class Sigpipe {
    Default,  // as a shell leaves it: a write to a pipe with no reader ends the process
    Ignored,  // the write fails with EPIPE instead
};

struct Launch {
    std::vector<std::string> args;
    Stdin in = Stdin::Empty;
    Stdout out = Stdout::Pipe;
    Environment environment = Environment::Inherited;
    std::vector<std::string> settings = {};  // NAME=VALUE, on top of `environment`
    Sigpipe sigpipe = Sigpipe::Default;
    std::string folder = {};  // the child's current folder, in UTF-8; empty: this process's
};

// What a console shows once the program has ended: Windows keeps a screen, not the bytes written.
struct Screen {
    // From the top, each row without its trailing blanks (a written space and an empty cell look
    // the same), up to the last row that shows anything.
    std::vector<std::string> rows;
    int cursor_row = -1;
    int cursor_column = -1;
    // Cells whose colours are not the console's defaults; and whether what is written next would
    // still get those defaults.
    std::size_t cells_in_other_colours = 0;
    bool default_colours_left = true;
};

// A setting of the terminal or console that the program was given, not as it was before the run.
struct Change {
    std::string what;
    std::string before;
    std::string after;
};

struct Outcome {
    std::string out;  // what reached stdout, where it is captured (a pipe, a file or a terminal)
    std::string err;
    // In full: on Windows all 32 bits; on POSIX 128 + the signal, if one ended it.
    long long exit_code = -1;
    std::string signal;  // the signal that ended it ("SIGPIPE"), if one did
    // Still running, or its output still held open (by something it started), at the time limit.
    bool timed_out = false;
    std::optional<Screen> screen;  // Stdout::Terminal and Stdout::Console, on Windows
    // Of the terminal or console (Stdout::Terminal, Stdout::Console), once the program has ended.
    std::vector<Change> changes;
};

// Thrown by launch() when this system cannot make the arrangement a case asks for (it has no
// pseudo-terminals, say): the case is skipped with this reason instead of failing.
struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A flag of a word of settings, by its name.
struct NamedBit {
    unsigned long long value;
    const char* name;
};

inline std::string in_hex(unsigned long long value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Adds to `changes` each named flag of `what` that differs, and then any other bits that do.
inline void compare_bits(const std::string& what, unsigned long long before,
                         unsigned long long after, std::initializer_list<NamedBit> named,
                         std::vector<Change>& changes)
{
    unsigned long long differing = before ^ after;
    for (const NamedBit& bit : named) {
        if ((differing & bit.value) != 0) {
            const auto state = [&](unsigned long long word) {
                return std::string((word & bit.value) != 0 ? "on" : "off");
            };
            changes.push_back({std::string(bit.name) + " in " + what, state(before), state(after)});
            differing &= ~bit.value;
        }
    }
    if (differing != 0) {
        changes.push_back({"bits " + in_hex(differing) + " in " + what, in_hex(before & differing),
                           in_hex(after & differing)});
    }
}

template <typename Value>
void compare_value(const std::string& what, const Value& before, const Value& after,
                   std::vector<Change>& changes)
{
    if (before != after) {
        std::ostringstream was;
        std::ostringstream is;
        was << before;
        is << after;
        changes.push_back({what, was.str(), is.str()});
    }
}

// Runs the program once and reads its output to the end, within child_time_limit; then ends it
// and anything it started, if they are still running.
Outcome launch(const Target& target, const Launch& launch);

// This process's arguments after its name, in UTF-8: on Windows `argv` is in the ANSI code page,
// which cannot spell every path, so they are read again from the UTF-16 command line.
std::vector<std::string> arguments_in_utf8(int argc, char** argv);
