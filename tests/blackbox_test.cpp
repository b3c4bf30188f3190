// Runs the built program as a real child process and checks its bytes, streams and exit status.
//
// Options after GoogleTest's own:
//   --program=PATH   the program under test
//   --launcher=CMD   a command that starts it (e.g. wine); none by default
//   --newline=crlf   the platform's text-mode stdout writes CR LF for each line end
//   --env=NAME=VALUE added to the child's environment (repeatable)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Target {
    std::string program;
    std::string launcher;
    std::string newline = "\n";
    std::vector<std::string> environment;
};
Target target;

// Generous enough for Wine's start-up on a loaded machine; a hung program fails instead of hanging.
constexpr auto child_time_limit = std::chrono::seconds(60);

enum class Stdin { Empty, Closed, NeverEnds };
enum class Stdout { Pipe, File, DiskFull, Closed };

struct Outcome {
    std::string out;  // what reached stdout, where it is captured (pipe or file)
    std::string err;
    int status = -1;  // exit status, or 128 + the signal that ended the child
    bool timed_out = false;
};

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

// Reads what is available; returns false at end of file.
bool drain(int fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            check(false, "read");
        }
    }
}

Outcome run_program(const std::vector<std::string>& args, Stdin in = Stdin::Empty,
                    Stdout out = Stdout::Pipe, const std::vector<std::string>& extra_env = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);

    int stdin_pipe[2] = {-1, -1};
    switch (in) {
    case Stdin::Empty:
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case Stdin::Closed:
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        break;
    case Stdin::NeverEnds:  // we hold the write end open and never write: a read would block
        check(pipe2(stdin_pipe, O_CLOEXEC) == 0, "pipe2");
        posix_spawn_file_actions_adddup2(&actions, stdin_pipe[0], STDIN_FILENO);
        break;
    }

    int stdout_pipe[2] = {-1, -1};
    int stdout_file = -1;
    switch (out) {
    case Stdout::Pipe:
        check(pipe2(stdout_pipe, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
        posix_spawn_file_actions_adddup2(&actions, stdout_pipe[1], STDOUT_FILENO);
        break;
    case Stdout::File: {
        char path[] = "/tmp/matrix-printer-test-XXXXXX";
        stdout_file = mkostemp(path, O_CLOEXEC);
        check(stdout_file >= 0, "mkostemp");
        unlink(path);
        posix_spawn_file_actions_adddup2(&actions, stdout_file, STDOUT_FILENO);
        break;
    }
    case Stdout::DiskFull:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case Stdout::Closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    }

    int stderr_pipe[2];
    check(pipe2(stderr_pipe, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
    posix_spawn_file_actions_adddup2(&actions, stderr_pipe[1], STDERR_FILENO);

    // Own process group, so a timeout ends whatever the launcher started too; and the default
    // SIGPIPE whatever this process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> words;
    if (!target.launcher.empty()) {
        words.push_back(target.launcher);
    }
    words.push_back(target.program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_strings = target.environment;
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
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
    for (int fd : {stdin_pipe[0], stdout_pipe[1], stderr_pipe[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (spawn_error != 0) {
        errno = spawn_error;
        check(false, ("cannot start " + words.front()).c_str());
    }

    // Read until the child has exited, then take what it left in the pipes. Not until end of
    // file: a server the launcher started may hold the pipes open after the child is gone.
    Outcome run;
    pollfd pipes[] = {{stdout_pipe[0], POLLIN, 0}, {stderr_pipe[0], POLLIN, 0}};
    std::string* captures[] = {&run.out, &run.err};
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    int wait_status = 0;
    for (;;) {
        const bool exited = waitpid(pid, &wait_status, WNOHANG) == pid;
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].fd >= 0 && !drain(pipes[i].fd, *captures[i])) {
                pipes[i].fd = -1;  // end of file: poll no longer reports it
            }
        }
        if (exited) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            run.timed_out = true;
            break;
        }
        poll(pipes, 2, 5);
    }
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);

    if (stdout_file >= 0) {
        check(lseek(stdout_file, 0, SEEK_SET) == 0, "lseek");
        drain(stdout_file, run.out);
    }
    for (int fd : {stdin_pipe[1], stdout_pipe[0], stderr_pipe[0], stdout_file}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return run;
}

std::string expected_matrix()
{
    const std::string& nl = target.newline;
    return "1 2 3 " + nl + "2 3 4 " + nl + "7 8 9 " + nl;
}

// Natively stderr is the program's alone and must match exactly. Under a launcher it also
// carries the launcher's own diagnostics, so only the program's part can be checked.
void expect_program_stderr(const std::string& err, const std::string& expected)
{
    if (target.launcher.empty()) {
        EXPECT_EQ(err, expected);
    } else if (expected.empty()) {
        EXPECT_EQ(err.find("matrix-printer"), std::string::npos) << err;
    } else {
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    Stdin in;
    Stdout out;
    const char* write_error;  // the system's text for the failed write; null when it succeeds
};

// Names the case in test listings, instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ProgramRun : public testing::TestWithParam<Case> {};

TEST_P(ProgramRun, WritesTheMatrixOrReportsTheWriteError)
{
    const Case& c = GetParam();
    const Outcome run = run_program(c.args, c.in, c.out);

    ASSERT_FALSE(run.timed_out) << "the program did not end";
    if (c.write_error == nullptr) {
        EXPECT_EQ(run.status, 0);
        if (c.out == Stdout::Pipe || c.out == Stdout::File) {
            EXPECT_EQ(run.out, expected_matrix());
        }
        expect_program_stderr(run.err, "");
    } else {
        EXPECT_EQ(run.status, 1);
        expect_program_stderr(
            run.err, std::string("matrix-printer: write error: ") + c.write_error + target.newline);
    }
}

const char* const disk_full = "No space left on device";
const char* const closed_descriptor = "Bad file descriptor";
const std::vector<std::string> many_arguments = {
    "-v", "--version", "/?", "-", "--", "a b", "*", "$HOME", "%PATH%", "\"quoted\""};
const Case cases[] = {
    {"NoArguments", {}, Stdin::Empty, Stdout::Pipe, nullptr},
    {"EmptyArgument", {""}, Stdin::Empty, Stdout::Pipe, nullptr},
    {"HelpRequest", {"--help"}, Stdin::Empty, Stdout::Pipe, nullptr},
    {"ManyArguments", many_arguments, Stdin::Empty, Stdout::Pipe, nullptr},
    {"LongArgument", {std::string(4000, 'x')}, Stdin::Empty, Stdout::Pipe, nullptr},
    {"StdinClosed", {}, Stdin::Closed, Stdout::Pipe, nullptr},
    {"StdinNeverEnds", {}, Stdin::NeverEnds, Stdout::Pipe, nullptr},
    {"StdoutToRegularFile", {}, Stdin::Empty, Stdout::File, nullptr},
    {"DiskFull", {}, Stdin::Empty, Stdout::DiskFull, disk_full},
    {"DiskFullWithArguments", {"--help"}, Stdin::Empty, Stdout::DiskFull, disk_full},
    {"StdoutClosed", {}, Stdin::Empty, Stdout::Closed, closed_descriptor},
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
        const Outcome run = run_program({}, Stdin::Empty, Stdout::Pipe, environment);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected_matrix());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // With a standard descriptor closed, the pipes made for a child could take its number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            open("/dev/null", O_RDWR);
        }
    }

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = arg.substr(arg.find('=') + 1);
        if (arg.rfind("--program=", 0) == 0) {
            target.program = value;
        } else if (arg.rfind("--launcher=", 0) == 0) {
            target.launcher = value;
        } else if (arg == "--newline=crlf") {
            target.newline = "\r\n";
        } else if (arg.rfind("--env=", 0) == 0) {
            target.environment.push_back(value);
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 2;
        }
    }
    // Test discovery lists the tests without saying which program they are for.
    if (target.program.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr,
                     "usage: %s --program=PATH [--launcher=CMD] [--newline=crlf] "
                     "[--env=NAME=VALUE]...\n",
                     argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
