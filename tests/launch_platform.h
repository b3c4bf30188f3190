// Between the portable front, launch.cpp, which decides what a case means, and the one file per
// platform (launch_posix.cpp, launch_windows.cpp) that starts the program, waits for it and reads
// back what it did. The cases never see this: they use launch.h.
#pragma once

#include <string>
#include <vector>

#include "launch.h"

namespace platform {

// A case as the front has decided it: nothing left for a platform to work out but how.
struct Command {
    std::vector<std::string> words;        // the emulator's, the program, its arguments
    std::vector<std::string> environment;  // NAME=VALUE, in UTF-8: all that the child gets
    std::string folder;                    // in UTF-8; empty: this process's
    Stdin in = Stdin::Empty;
    Stdout out = Stdout::Pipe;
    Sigpipe sigpipe = Sigpipe::Default;
    std::string disk_full_device;  // where Stdout::DiskFull goes
};

// This process's environment, NAME=VALUE in UTF-8.
std::vector<std::string> environment();

// Whether two names are one variable's (Windows ignores their case).
bool same_name(const std::string& left, const std::string& right);

// Runs the command once and reads its output to the end, within child_time_limit; then ends it
// and anything it started, if they are still running.
Outcome run(const Command& command);

}  // namespace platform
