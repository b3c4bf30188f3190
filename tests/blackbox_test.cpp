// Runs the built program as a real child process and checks its bytes, streams and exit status.
// The cases are the same on every platform, each with what it should give on POSIX and on
// Windows; launch.h says how a platform starts the program.
//
// Options after GoogleTest's own:
//   --program=PATH     the program under test
//   --emulator=WORD    put before the program, a word at a time (a cross build's emulator)
//   --disk-full=PATH   a device that fails every write with "disk full"; the platform's own by
//                      default, and without one those cases are skipped

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "launch.h"

namespace {

namespace fs = std::filesystem;

// What a run should give, on one platform.
struct Expected {
    enum class Ends {
        WithTheMatrix,    // the matrix on stdout, nothing on stderr, status 0
        WithWriteError,   // one line on stderr with the system's reason, status 1
        BySignal,         // ended by `detail`, nothing on stderr
        CannotBeChecked,  // skipped, for the reason in `detail`
        // On a terminal that turns each "\n" into "\r\n", as a terminal does by default: the
        // matrix and nothing else is what it receives, and status 0.
        WithTheMatrixOnTerminal,
        // On a console's screen: the matrix rows at the top and nothing else, the cursor at the
        // start of the next row, the console's colours untouched, and status 0.
        WithTheMatrixOnScreen,
    };
    Ends ends;
    // WithWriteError: the reason, where this platform's C runtime words it for certain (null: any
    // reason); BySignal: the signal; CannotBeChecked: why.
    const char* detail = nullptr;
};

constexpr Expected the_matrix{Expected::Ends::WithTheMatrix};
constexpr Expected write_error(const char* reason)
{
    return {Expected::Ends::WithWriteError, reason};
}
// Any reason: the C runtime words some failures its own way (under Wine a pipe with no reader
// gives "Invalid argument").
constexpr Expected any_write_error = write_error(nullptr);
constexpr Expected ended_by(const char* signal) { return {Expected::Ends::BySignal, signal}; }
// No case needs it on either platform today.
[[maybe_unused]] constexpr Expected cannot_be_checked(const char* reason)
{
    return {Expected::Ends::CannotBeChecked, reason};
}

constexpr Expected the_matrix_on_terminal{Expected::Ends::WithTheMatrixOnTerminal};
constexpr Expected the_matrix_on_screen{Expected::Ends::WithTheMatrixOnScreen};

// The C runtimes map a full disk (ERROR_DISK_FULL on Windows) to ENOSPC, and a standard handle
// that is not there to EBADF.
constexpr Expected disk_full = write_error("No space left on device");
constexpr Expected bad_descriptor = write_error("Bad file descriptor");

enum class Folder {
    AsBuilt,
    // A copy of the program in a folder named with spaces and characters outside ASCII: every
    // path on the way to the system has to keep them.
    NonAscii,
};

struct Case {
    const char* name;
    Launch launch;
    Expected on_posix;
    // Read through on_this_platform on Windows, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    Expected on_windows;
    Folder folder = Folder::AsBuilt;
};

// The one place the platform shows: its line end, its device that fails every write, and which of
// each case's expectations applies.
#ifdef _WIN32
constexpr const char* newline = "\r\n";
// Windows has no device whose every write fails; the suite takes one with --disk-full=PATH.
constexpr const char* platform_disk_full_device = "";
constexpr Expected Case::*on_this_platform = &Case::on_windows;
#else
constexpr const char* newline = "\n";
constexpr const char* platform_disk_full_device = "/dev/full";
constexpr Expected Case::*on_this_platform = &Case::on_posix;
#endif

const std::vector<std::string> many_arguments = {
    "-v", "--version", "/?", "-", "--", "a b", "*", "$HOME", "%PATH%", "\"quoted\"", "back\\"};

// {name, {arguments, stdin, stdout, environment, settings, SIGPIPE}, on POSIX, on Windows, folder}
const Case cases[] = {
    {"NoArguments", {}, the_matrix, the_matrix},
    {"EmptyArgument", {{""}}, the_matrix, the_matrix},
    {"VersionAlone", {{"--version"}}, the_matrix, the_matrix},
    {"ShortHelpAlone", {{"-h"}}, the_matrix, the_matrix},
    {"HelpAlone", {{"--help"}}, the_matrix, the_matrix},
    {"SlashQuestionMarkAlone", {{"/?"}}, the_matrix, the_matrix},
    {"DashAlone", {{"-"}}, the_matrix, the_matrix},
    {"ManyArguments", {many_arguments}, the_matrix, the_matrix},
    {"LongArgument", {{std::string(4000, 'x')}}, the_matrix, the_matrix},
    {"FromNonAsciiFolder", {}, the_matrix, the_matrix, Folder::NonAscii},
    {"EmptyEnvironment",
     {{}, Stdin::Empty, Stdout::Pipe, Environment::Empty},
     the_matrix,
     the_matrix},
    {"GermanLocaleIndianTime",
     {{},
      Stdin::Empty,
      Stdout::Pipe,
      Environment::Inherited,
      {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "TZ=Asia/Kolkata"}},
     the_matrix,
     the_matrix},
    {"PosixlyCorrectNarrowDumbTerminal",
     {{},
      Stdin::Empty,
      Stdout::Pipe,
      Environment::Inherited,
      {"POSIXLY_CORRECT=1", "COLUMNS=2", "TERM=dumb"}},
     the_matrix,
     the_matrix},
    {"NoStdin", {{}, Stdin::None}, the_matrix, the_matrix},
    {"StdinNeverEnds", {{}, Stdin::NeverEnds}, the_matrix, the_matrix},
    {"StdoutToRegularFile", {{}, Stdin::Empty, Stdout::File}, the_matrix, the_matrix},
    {"StdoutToTerminal", {{}, Stdin::Empty, Stdout::Terminal}, the_matrix, the_matrix_on_screen},
    {"DiskFull", {{}, Stdin::Empty, Stdout::DiskFull}, disk_full, disk_full},
    {"DiskFullWithArguments", {{"--help"}, Stdin::Empty, Stdout::DiskFull}, disk_full, disk_full},
    {"StdoutReadOnly", {{}, Stdin::Empty, Stdout::ReadOnly}, bad_descriptor, any_write_error},
    // As a shell leaves SIGPIPE, the write never returns: the signal ends the program first.
    {"StdoutReaderGone",
     {{}, Stdin::Empty, Stdout::ReaderGone},
     ended_by("SIGPIPE"),
     any_write_error},
    {"StdoutReaderGoneSigpipeIgnored",
     {{}, Stdin::Empty, Stdout::ReaderGone, Environment::Inherited, {}, Sigpipe::Ignored},
     write_error("Broken pipe"),
     any_write_error},
    {"NoStdout", {{}, Stdin::Empty, Stdout::None}, bad_descriptor, bad_descriptor},
    // As a person runs it, all three streams on one terminal or console: the program waits for
    // no key, and adds no banner or colour.
    {"Interactive",
     {{}, Stdin::Console, Stdout::Console},
     the_matrix_on_terminal,
     the_matrix_on_screen},
};

// Names the case in test listings, instead of dumping its bytes.
void PrintTo(const Case& tested, std::ostream* out) { *out << tested.name; }

std::string case_name(const testing::TestParamInfo<Case>& tested) { return tested.param.name; }

Target target;

std::string expected_matrix(const std::string& line_end = newline)
{
    return "1 2 3 " + line_end + "2 3 4 " + line_end + "7 8 9 " + line_end;
}

// The matrix's rows as a screen shows them, without the space that ends each.
std::vector<std::string> expected_rows()
{
    std::vector<std::string> rows;
    std::istringstream lines(expected_matrix("\n"));
    for (std::string row; std::getline(lines, row);) {
        rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return rows;
}

void expect(const Expected& expected, const Outcome& run)
{
    switch (expected.ends) {
    case Expected::Ends::WithTheMatrix:
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.signal, "");
        EXPECT_EQ(run.out, expected_matrix());
        EXPECT_EQ(run.err, "");
        break;
    case Expected::Ends::WithWriteError: {
        // Status 1, exactly: never 0, and never a wider code that a parent reading only the low
        // bits would take for 1.
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.signal, "");
        const std::string prefix = "matrix-printer: write error: ";
        const std::string line_end = newline;
        if (expected.detail != nullptr) {
            EXPECT_EQ(run.err, prefix + expected.detail + line_end);
        } else {
            const bool one_line = run.err.size() > prefix.size() + line_end.size() &&
                                  run.err.compare(0, prefix.size(), prefix) == 0 &&
                                  run.err.find(line_end) == run.err.size() - line_end.size();
            EXPECT_TRUE(one_line) << "not one line that names a reason: "
                                  << testing::PrintToString(run.err);
        }
        break;
    }
    case Expected::Ends::BySignal:
        EXPECT_EQ(run.signal, expected.detail);
        EXPECT_EQ(run.err, "");
        break;
    case Expected::Ends::CannotBeChecked:
        break;
    case Expected::Ends::WithTheMatrixOnTerminal:
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.signal, "");
        EXPECT_EQ(run.out, expected_matrix("\r\n"));
        EXPECT_EQ(run.err, "");
        break;
    case Expected::Ends::WithTheMatrixOnScreen:
        EXPECT_EQ(run.exit_code, 0);
        ASSERT_TRUE(run.screen.has_value()) << "no screen was read back";
        EXPECT_EQ(run.screen->rows, expected_rows());
        EXPECT_EQ(run.screen->cursor_row, static_cast<int>(expected_rows().size()));
        EXPECT_EQ(run.screen->cursor_column, 0);
        EXPECT_EQ(run.screen->cells_in_other_colours, 0U);
        EXPECT_TRUE(run.screen->default_colours_left)
            << "the colours for what is written next are not the console's defaults";
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        break;
    }
}

// A folder of the case's own, removed with all it holds when the case is done.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name_in_utf8)
        : path_(fs::temp_directory_path() /
                fs::u8path(name_in_utf8 + " " + std::to_string(std::random_device{}())))
    {
        if (!fs::create_directory(path_)) {
            throw std::runtime_error("already there: " + path_.u8string());
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder(ScratchFolder&&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class ProgramRun : public testing::TestWithParam<Case> {};

TEST_P(ProgramRun, EndsAsExpected)
{
    const Case& tested = GetParam();
    const Expected& expected = tested.*on_this_platform;
    if (expected.ends == Expected::Ends::CannotBeChecked) {
        GTEST_SKIP() << expected.detail;
    }
    if (tested.launch.out == Stdout::DiskFull && target.disk_full_device.empty()) {
        GTEST_SKIP() << "no device that fails every write here: give one with --disk-full=PATH";
    }

    Target where = target;
    std::optional<ScratchFolder> folder;
    if (tested.folder == Folder::NonAscii) {
        // Escaped, and u8: UTF-8 whatever character set the compiler reads this file in.
        folder.emplace(u8"matrix printer J\u00fcrgen \u03a9");
        const fs::path program = fs::u8path(target.program);
        const fs::path copy = folder->path() / program.filename();
        fs::copy_file(program, copy);
        where.program = copy.u8string();
    }

    Outcome run;
    try {
        run = launch(where, tested.launch);
    } catch (const Unavailable& unavailable) {
        GTEST_SKIP() << unavailable.what();
    }
    ASSERT_FALSE(run.timed_out) << "the program, or something holding its output open, was still "
                                   "there after "
                                << child_time_limit.count() << " s, having written "
                                << testing::PrintToString(run.out) << " and on stderr "
                                << testing::PrintToString(run.err)
                                << (run.screen ? ", and on the screen " +
                                                     testing::PrintToString(run.screen->rows)
                                               : std::string());
    expect(expected, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRun, testing::ValuesIn(cases), case_name);

// Says why a case was skipped as a label of the test, which ctest (3.22 and later) takes from a
// line of the output and lists in its summary: not only in the output, which ctest hides.
class SkipReasonsForCtest : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.skipped()) {
            std::string reason = result.message();
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            std::printf("<CTestLabel>skipped: %s</CTestLabel>\n", reason.c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): GoogleTest deletes its listeners
    testing::UnitTest::GetInstance()->listeners().Append(new SkipReasonsForCtest);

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
