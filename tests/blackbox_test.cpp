// Runs the built program as a real child process and checks its bytes, streams and exit status.
// The cases are the same on every platform; launch.h says how a platform starts the program.
//
// Options after GoogleTest's own:
//   --program=PATH     the program under test
//   --emulator=WORD    put before the program, a word at a time (a cross build's emulator)
//   --disk-full=PATH   a device that fails every write with "disk full"; the platform's own by
//                      default, and without one those cases are skipped

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "launch.h"

namespace {

Target target;

std::string expected_matrix()
{
    const std::string newline = platform_newline;
    return "1 2 3 " + newline + "2 3 4 " + newline + "7 8 9 " + newline;
}

bool output_can_be_written(Stdout out) { return out == Stdout::Pipe || out == Stdout::File; }

struct Case {
    const char* name;
    std::vector<std::string> args;
    Stdin in;
    Stdout out;
};

// Names the case in test listings, instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ProgramRun : public testing::TestWithParam<Case> {};

TEST_P(ProgramRun, WritesTheMatrixOrReportsTheWriteError)
{
    const Case& c = GetParam();
    if (c.out == Stdout::DiskFull && target.disk_full_device.empty()) {
        GTEST_SKIP() << "no device that fails every write here: give one with --disk-full=PATH";
    }
    const Outcome run = launch(target, {c.args, c.in, c.out, {}});

    ASSERT_FALSE(run.timed_out) << "the program, or something holding its output open, was still "
                                   "there after "
                                << child_time_limit.count() << " s";
    if (output_can_be_written(c.out)) {
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, expected_matrix());
        EXPECT_EQ(run.err, "");
        return;
    }

    // One line on stderr, with the system's reason; status 1, exactly, never 0 and never a
    // wider code that a parent reading only the low bits would take for 1.
    EXPECT_EQ(run.exit_code, 1);
    const std::string prefix = "matrix-printer: write error: ";
    const std::string newline = platform_newline;
    if (const char* reason = known_write_error(c.out)) {
        EXPECT_EQ(run.err, prefix + reason + newline);
    } else {
        const bool one_line = run.err.size() > prefix.size() + newline.size() &&
                              run.err.compare(0, prefix.size(), prefix) == 0 &&
                              run.err.find(newline) == run.err.size() - newline.size();
        EXPECT_TRUE(one_line) << "not one line that names a reason: "
                              << testing::PrintToString(run.err);
    }
}

const std::vector<std::string> many_arguments = {
    "-v", "--version", "/?", "-", "--", "a b", "*", "$HOME", "%PATH%", "\"quoted\"", "back\\"};
const Case cases[] = {
    {"NoArguments", {}, Stdin::Empty, Stdout::Pipe},
    {"EmptyArgument", {""}, Stdin::Empty, Stdout::Pipe},
    {"HelpRequest", {"--help"}, Stdin::Empty, Stdout::Pipe},
    {"ManyArguments", many_arguments, Stdin::Empty, Stdout::Pipe},
    {"LongArgument", {std::string(4000, 'x')}, Stdin::Empty, Stdout::Pipe},
    {"NoStdin", {}, Stdin::None, Stdout::Pipe},
    {"StdinNeverEnds", {}, Stdin::NeverEnds, Stdout::Pipe},
    {"StdoutToRegularFile", {}, Stdin::Empty, Stdout::File},
    {"DiskFull", {}, Stdin::Empty, Stdout::DiskFull},
    {"DiskFullWithArguments", {"--help"}, Stdin::Empty, Stdout::DiskFull},
    {"StdoutReadOnly", {}, Stdin::Empty, Stdout::ReadOnly},
    {"StdoutReaderGone", {}, Stdin::Empty, Stdout::ReaderGone},
    {"NoStdout", {}, Stdin::Empty, Stdout::None},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProgramRun, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ProgramRuns, AreIdenticalWhateverTheEnvironment)
{
    const std::vector<std::vector<std::string>> environments = {
        {},
        {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "TZ=Asia/Kolkata"},
        {"POSIXLY_CORRECT=1", "COLUMNS=2", "TERM=dumb"},
    };
    for (const auto& environment : environments) {
        const Outcome run = launch(target, {{}, Stdin::Empty, Stdout::Pipe, environment});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, expected_matrix());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    target.disk_full_device = platform_disk_full_device;
    for (const std::string& argument : arguments_in_utf8(argc, argv)) {
        const std::string value = argument.substr(argument.find('=') + 1);
        if (argument.rfind("--gtest_", 0) == 0) {
            continue;  // GoogleTest's own, already taken (Windows reads them again)
        }
        if (argument.rfind("--program=", 0) == 0) {
            target.program = value;
        } else if (argument.rfind("--emulator=", 0) == 0) {
            target.emulator.push_back(value);
        } else if (argument.rfind("--disk-full=", 0) == 0) {
            target.disk_full_device = value;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argument.c_str());
            return 2;
        }
    }
    // Test discovery lists the tests without saying which program they are for.
    if (target.program.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr,
                     "usage: matrix-printer-tests --program=PATH [--emulator=WORD]... "
                     "[--disk-full=PATH]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
