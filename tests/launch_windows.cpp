// Starts what launch.cpp has decided with CreateProcessW, passing it exactly its three standard
// handles, and keeps it in a job object so that ending the job ends it and anything it started.

#include "launch.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cwchar>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch_platform.h"

namespace {

void check(bool succeeded, const std::string& what)
{
    if (!succeeded) {
        throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
    }
}

// A handle closed when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle(Handle&&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    ~Handle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const
    {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::wstring widen(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    check(size > 0, "MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    check(size > 0, "WideCharToMultiByte");
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// Quotes one argument so that the C runtime's parser of the command line gives it back as it was.
void append_argument(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        line.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line += character;
        backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// How Windows orders variables' names: without case.
int compare_names(const std::wstring& left, const std::wstring& right)
{
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE);
}

// The environment as the block that CreateProcessW takes, sorted by name as Windows keeps it.
std::vector<wchar_t> environment_block(const std::vector<std::string>& environment)
{
    std::vector<std::wstring> entries;
    std::transform(environment.begin(), environment.end(), std::back_inserter(entries), widen);
    // One that starts with '=' (a drive's directory) keeps it.
    const auto name_of = [](const std::wstring& entry) {
        return entry.substr(0, entry.find(L'=', 1));
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::wstring& left, const std::wstring& right) {
                         return compare_names(name_of(left), name_of(right)) == CSTR_LESS_THAN;
                     });

    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    if (entries.empty()) {
        block.push_back(L'\0');  // an empty block is still two nulls
    }
    return block;
}

SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// A pipe whose `child_end` the child inherits and whose other end stays with this process only.
void make_pipe(Handle& read_end, Handle& write_end, bool child_reads)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    check(CreatePipe(&read, &write, &inheritable, 0) != 0, "CreatePipe");
    read_end.reset(read);
    write_end.reset(write);
    HANDLE ours = child_reads ? write : read;
    check(SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) != 0, "SetHandleInformation");
}

// Opens a file or device for the child to inherit.
HANDLE open_file(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0)
{
    HANDLE file =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inheritable, disposition, flags, nullptr);
    check(file != INVALID_HANDLE_VALUE, "CreateFileW");
    return file;
}

// Reads a pipe or file until every writer has closed it, or its end.
std::string read_all(HANDLE source)
{
    std::string text;
    std::vector<char> buffer(4096);
    DWORD count = 0;
    while (ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) !=
               0 &&
           count > 0) {
        text.append(buffer.data(), count);
    }
    return text;
}

void give_stdin(Stdin source, Handle& child, Handle& ours)
{
    switch (source) {
    case Stdin::Empty:
        child.reset(open_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
        break;
    case Stdin::NeverEnds:
        make_pipe(child, ours, true);
        break;
    case Stdin::None:
        break;
    case Stdin::Console:  // with stdout and stderr: see Stdout::Console
        break;
    }
}

// A pseudo console (HPCON), and the attribute that starts a process on one, which older headers
// lack.
using PseudoConsole = void*;
constexpr DWORD_PTR pseudo_console_attribute = 0x00020016;

// Started suspended, with exactly the given standard handles and nothing else this process has
// open, on `console` when one is given. A missing one is INVALID_HANDLE_VALUE: a null handle would
// let the system give the child a console. `environment` and `folder` null: this process's own.
PROCESS_INFORMATION start_suspended(std::wstring command_line,
                                    const std::vector<HANDLE>& standard_handles,
                                    wchar_t* environment, const wchar_t* folder = nullptr,
                                    PseudoConsole console = nullptr)
{
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard_handles.at(0);
    startup.StartupInfo.hStdOutput = standard_handles.at(1);
    startup.StartupInfo.hStdError = standard_handles.at(2);
    std::vector<HANDLE> inherited;
    for (HANDLE handle : standard_handles) {
        if (handle != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    const DWORD attribute_count = console == nullptr ? 1 : 2;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attribute_count, 0, &size);
    std::vector<unsigned char> attributes(size);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an opaque list, in our memory
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    check(
        InitializeProcThreadAttributeList(startup.lpAttributeList, attribute_count, 0, &size) != 0,
        "InitializeProcThreadAttributeList");
    check(UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                    nullptr) != 0 &&
              (console == nullptr ||
               UpdateProcThreadAttribute(startup.lpAttributeList, 0, pseudo_console_attribute,
                                         console, sizeof console, nullptr, nullptr) != 0),
          "UpdateProcThreadAttribute");

    PROCESS_INFORMATION started = {};
    const BOOL created =
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment, folder, &startup.StartupInfo, &started);
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    check(created != 0, "cannot start " + narrow(command_line));
    return started;
}

// The program as launch.cpp has decided it, with the given standard handles.
PROCESS_INFORMATION start_program(const platform::Command& command,
                                  const std::vector<HANDLE>& standard_handles)
{
    std::wstring command_line;
    for (const std::string& word : command.words) {
        append_argument(command_line, widen(word));
    }
    std::vector<wchar_t> environment = environment_block(command.environment);
    const std::wstring folder = widen(command.folder);
    return start_suspended(command_line, standard_handles, environment.data(),
                           folder.empty() ? nullptr : folder.c_str());
}

// A job that ends everything in it when it is closed.
HANDLE make_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    check(job != nullptr, "CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    check(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) !=
              0,
          "SetInformationJobObject");
    return job;
}

// Milliseconds from now to `deadline`, none if it has passed.
DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(left.count(), 0));
}

// Pseudo consoles, looked up when asked for: Windows before 10 (1809) has none, and this program
// still has to start there.
using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ClosePseudoConsoleFunction = void(WINAPI*)(PseudoConsole);

template <typename Function>
Function kernel32_function(const char* name)
{
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    if (found == nullptr) {
        throw Unavailable(std::string("this Windows has no pseudo consoles (no ") + name +
                          ": Windows 10 1809 and later have them), so no console to read back");
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how GetProcAddress is used
    return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

// A console with a screen of 80 by 25 cells, as a terminal window gives one: a pseudo console,
// which is what makes one alike on Windows and under Wine (where the console of CREATE_NEW_CONSOLE
// or AllocConsole has no screen unless Wine itself runs in a Unix terminal). Its input never
// comes, so a program that reads it waits; what it renders for a terminal is read and dropped.
// This process attaches to it for the screen's sake through a keeper, a process started on it
// that waits for input too, so that the console outlives the program.
class Console {
public:
    Console()
        : create_(kernel32_function<CreatePseudoConsoleFunction>("CreatePseudoConsole")),
          close_(kernel32_function<ClosePseudoConsoleFunction>("ClosePseudoConsole"))
    {
        Handle input_read;
        Handle output_write;
        make_pipe(input_read, input_, true);
        make_pipe(rendered_, output_write, false);
        const HRESULT created =
            create_(COORD{80, 25}, input_read.get(), output_write.get(), 0, &console_);
        if (FAILED(created)) {
            throw std::runtime_error("CreatePseudoConsole: error " + std::to_string(created));
        }
        rendering_ = std::async(std::launch::async, read_all, rendered_.get());
    }
    Console(const Console&) = delete;
    Console(Console&&) = delete;
    Console& operator=(const Console&) = delete;
    Console& operator=(Console&&) = delete;
    ~Console()
    {
        keeper_job_.reset();  // ends the keeper
        input_handle_.reset();
        screen_handle_.reset();
        if (attached_) {
            FreeConsole();
            // Back on the console it had, if any, with its standard handles as they were.
            AttachConsole(ATTACH_PARENT_PROCESS);
            for (std::size_t i = 0; i < standard_.size(); ++i) {
                SetStdHandle(standard_ids.at(i), standard_.at(i));
            }
        }
        // Ends the console's host, and so the rendering it writes.
        close_(console_);
        rendering_.wait();
    }

    // Makes this process a client of the console, and returns its input and screen, inheritable.
    std::pair<HANDLE, HANDLE> attach(std::chrono::steady_clock::time_point deadline)
    {
        start_keeper();
        for (std::size_t i = 0; i < standard_.size(); ++i) {
            standard_.at(i) = GetStdHandle(standard_ids.at(i));
        }
        FreeConsole();
        attached_ = true;
        // The keeper connects to the console as it starts.
        while (AttachConsole(keeper_id_) == 0) {
            check(std::chrono::steady_clock::now() < deadline &&
                      WaitForSingleObject(keeper_.get(), 10) == WAIT_TIMEOUT,
                  "AttachConsole");
        }
        input_handle_.reset(open_file(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
        screen_handle_.reset(open_file(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        check(GetConsoleScreenBufferInfo(screen_handle_.get(), &info) != 0,
              "GetConsoleScreenBufferInfo");
        default_colours_ = info.wAttributes;
        before_ = state();
        return {input_handle_.get(), screen_handle_.get()};
    }

    // The console's settings that the program could leave otherwise than it found them.
    [[nodiscard]] std::vector<Change> changes() const
    {
        const State after = state();
        std::vector<Change> found;
        compare_bits("the console's input mode", before_.input_mode, after.input_mode,
                     {{ENABLE_PROCESSED_INPUT, "ENABLE_PROCESSED_INPUT"},
                      {ENABLE_LINE_INPUT, "ENABLE_LINE_INPUT"},
                      {ENABLE_ECHO_INPUT, "ENABLE_ECHO_INPUT"},
                      {ENABLE_WINDOW_INPUT, "ENABLE_WINDOW_INPUT"},
                      {ENABLE_MOUSE_INPUT, "ENABLE_MOUSE_INPUT"},
                      {ENABLE_INSERT_MODE, "ENABLE_INSERT_MODE"},
                      {ENABLE_QUICK_EDIT_MODE, "ENABLE_QUICK_EDIT_MODE"},
                      {ENABLE_EXTENDED_FLAGS, "ENABLE_EXTENDED_FLAGS"},
                      {ENABLE_AUTO_POSITION, "ENABLE_AUTO_POSITION"},
                      {ENABLE_VIRTUAL_TERMINAL_INPUT, "ENABLE_VIRTUAL_TERMINAL_INPUT"}},
                     found);
        compare_bits("the console's output mode", before_.output_mode, after.output_mode,
                     {{ENABLE_PROCESSED_OUTPUT, "ENABLE_PROCESSED_OUTPUT"},
                      {ENABLE_WRAP_AT_EOL_OUTPUT, "ENABLE_WRAP_AT_EOL_OUTPUT"},
                      {ENABLE_VIRTUAL_TERMINAL_PROCESSING, "ENABLE_VIRTUAL_TERMINAL_PROCESSING"},
                      {DISABLE_NEWLINE_AUTO_RETURN, "DISABLE_NEWLINE_AUTO_RETURN"},
                      {ENABLE_LVB_GRID_WORLDWIDE, "ENABLE_LVB_GRID_WORLDWIDE"}},
                     found);
        compare_value("the console's input code page", before_.input_code_page,
                      after.input_code_page, found);
        compare_value("the console's output code page", before_.output_code_page,
                      after.output_code_page, found);
        compare_value("the console's cursor size (percent of a cell)", before_.cursor.dwSize,
                      after.cursor.dwSize, found);
        const auto shown = [](const CONSOLE_CURSOR_INFO& cursor) {
            return std::string(cursor.bVisible != 0 ? "shown" : "hidden");
        };
        compare_value("the console's cursor", shown(before_.cursor), shown(after.cursor), found);
        const auto quoted = [](const std::wstring& title) { return '"' + narrow(title) + '"'; };
        compare_value("the console's title", quoted(before_.title), quoted(after.title), found);
        return found;
    }

    [[nodiscard]] Screen screen() const
    {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        check(GetConsoleScreenBufferInfo(screen_handle_.get(), &info) != 0,
              "GetConsoleScreenBufferInfo");
        Screen screen;
        screen.cursor_row = info.dwCursorPosition.Y;
        screen.cursor_column = info.dwCursorPosition.X;
        screen.default_colours_left = info.wAttributes == default_colours_;
        const auto width = static_cast<std::size_t>(info.dwSize.X);
        for (SHORT row = 0; row < info.dwSize.Y; ++row) {
            std::wstring text(width, L' ');
            std::vector<WORD> colours(width);
            DWORD count = 0;
            check(ReadConsoleOutputCharacterW(screen_handle_.get(), text.data(), info.dwSize.X,
                                              COORD{0, row}, &count) != 0,
                  "ReadConsoleOutputCharacterW");
            text.resize(count);
            check(ReadConsoleOutputAttribute(screen_handle_.get(), colours.data(), info.dwSize.X,
                                             COORD{0, row}, &count) != 0,
                  "ReadConsoleOutputAttribute");
            colours.resize(count);
            screen.cells_in_other_colours += static_cast<std::size_t>(
                std::count_if(colours.begin(), colours.end(),
                              [&](WORD colour) { return colour != default_colours_; }));
            screen.rows.push_back(narrow(text.substr(0, text.find_last_not_of(L' ') + 1)));
        }
        while (!screen.rows.empty() && screen.rows.back().empty()) {
            screen.rows.pop_back();
        }
        return screen;
    }

private:
    struct State {
        DWORD input_mode = 0;
        DWORD output_mode = 0;
        UINT input_code_page = 0;
        UINT output_code_page = 0;
        CONSOLE_CURSOR_INFO cursor = {};
        std::wstring title;
    };

    [[nodiscard]] State state() const
    {
        State state;
        check(GetConsoleMode(input_handle_.get(), &state.input_mode) != 0, "GetConsoleMode");
        check(GetConsoleMode(screen_handle_.get(), &state.output_mode) != 0, "GetConsoleMode");
        state.input_code_page = GetConsoleCP();
        state.output_code_page = GetConsoleOutputCP();
        check(state.input_code_page != 0 && state.output_code_page != 0, "GetConsoleCP");
        check(GetConsoleCursorInfo(screen_handle_.get(), &state.cursor) != 0,
              "GetConsoleCursorInfo");
        std::vector<wchar_t> title(1024);
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size()));
        check(length != 0 || GetLastError() == ERROR_SUCCESS, "GetConsoleTitleW");
        state.title.assign(title.data(), length);
        return state;
    }

    static constexpr std::array<DWORD, 3> standard_ids = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                          STD_ERROR_HANDLE};

    // cmd.exe, there on every Windows, waiting for a key on a pipe that is never written; what it
    // says goes nowhere.
    void start_keeper()
    {
        std::vector<wchar_t> system_folder(MAX_PATH + 1);
        check(GetSystemDirectoryW(system_folder.data(), MAX_PATH + 1) != 0, "GetSystemDirectoryW");
        std::wstring command_line;
        append_argument(command_line, std::wstring(system_folder.data()) + L"\\cmd.exe");
        command_line += L" /d /c pause";

        make_pipe(keeper_input_, keeper_input_writer_, true);
        Handle nowhere(open_file(L"NUL", GENERIC_WRITE, OPEN_EXISTING));

        const PROCESS_INFORMATION started =
            start_suspended(command_line, {keeper_input_.get(), nowhere.get(), nowhere.get()},
                            nullptr, nullptr, console_);
        keeper_.reset(started.hProcess);
        const Handle thread(started.hThread);
        keeper_id_ = started.dwProcessId;
        keeper_job_.reset(make_job());
        check(AssignProcessToJobObject(keeper_job_.get(), keeper_.get()) != 0,
              "AssignProcessToJobObject");
        check(ResumeThread(thread.get()) != static_cast<DWORD>(-1), "ResumeThread");
    }

    CreatePseudoConsoleFunction create_;
    ClosePseudoConsoleFunction close_;
    PseudoConsole console_ = nullptr;
    Handle input_;     // never written
    Handle rendered_;  // what the console renders, read and dropped
    std::future<std::string> rendering_;
    Handle keeper_input_;
    Handle keeper_input_writer_;  // never written
    Handle keeper_;
    Handle keeper_job_;
    DWORD keeper_id_ = 0;
    bool attached_ = false;
    std::array<HANDLE, 3> standard_ = {};
    Handle input_handle_;
    Handle screen_handle_;
    WORD default_colours_ = 0;
    State before_;
};

// What a kind of stdout means here, decided for each kind in give_stdout alone: the child's
// handles, and what is read back.
struct StdoutPlan {
    enum class Reading {
        Nothing,
        AsWritten,   // `ours`, a pipe, read as the child writes
        Afterwards,  // `ours`, a file that is the child's stdout too, read back once it is done
    };
    Reading reading = Reading::Nothing;
    Handle child;  // the child's own, closed here once it has its copy
    Handle ours;
    // The console whose screen is read back, kept until then.
    std::unique_ptr<Console> console;
    HANDLE stdout_for_child = INVALID_HANDLE_VALUE;
    // Set where the kind gives them too (Console): then not stdin's kind or a pipe.
    std::optional<HANDLE> stdin_for_child;
    std::optional<HANDLE> stderr_for_child;
};

void give_stdout(const std::string& disk_full_device, Stdout out,
                 std::chrono::steady_clock::time_point deadline, StdoutPlan& plan)
{
    switch (out) {
    case Stdout::Pipe:
        make_pipe(plan.ours, plan.child, false);
        plan.reading = StdoutPlan::Reading::AsWritten;
        break;
    case Stdout::ReaderGone:
        make_pipe(plan.ours, plan.child, false);
        plan.ours.reset();
        break;
    case Stdout::File: {
        std::vector<wchar_t> folder(MAX_PATH + 1);
        std::vector<wchar_t> path(MAX_PATH + 1);
        check(GetTempPathW(MAX_PATH + 1, folder.data()) != 0, "GetTempPathW");
        check(GetTempFileNameW(folder.data(), L"mpt", 0, path.data()) != 0, "GetTempFileNameW");
        // One handle, inherited: the child writes through it, this process reads it back after.
        plan.ours.reset(open_file(path.data(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
        plan.stdout_for_child = plan.ours.get();
        plan.reading = StdoutPlan::Reading::Afterwards;
        return;
    }
    case Stdout::ReadOnly:
        plan.child.reset(open_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
        break;
    case Stdout::DiskFull:
        plan.child.reset(open_file(widen(disk_full_device), GENERIC_WRITE, OPEN_EXISTING));
        break;
    case Stdout::None:
        break;
    case Stdout::Null:
        plan.child.reset(open_file(L"NUL", GENERIC_WRITE, OPEN_EXISTING));
        break;
    case Stdout::FileSizeLimited:
    case Stdout::HungUp:
        // Not asked for: Windows has neither (see the cases).
        throw std::logic_error("no such arrangement on Windows");
    case Stdout::Terminal:
        plan.console = std::make_unique<Console>();
        plan.stdout_for_child = plan.console->attach(deadline).second;
        return;
    case Stdout::Console: {
        plan.console = std::make_unique<Console>();
        const auto [input, screen] = plan.console->attach(deadline);
        plan.stdin_for_child = input;
        plan.stdout_for_child = screen;
        plan.stderr_for_child = screen;
        return;
    }
    }
    plan.stdout_for_child = plan.child.get();
}

}  // namespace

std::vector<std::string> arguments_in_utf8(int /*argc*/, char** /*argv*/)
{
    struct LocalFreeDeleter {
        void operator()(LPWSTR* words) const { LocalFree(static_cast<HLOCAL>(words)); }
    };
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> words(
        CommandLineToArgvW(GetCommandLineW(), &count));
    check(words != nullptr, "CommandLineToArgvW");
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): an array of `count`
        arguments.push_back(narrow(words.get()[i]));
    }
    return arguments;
}

std::vector<std::string> platform::environment()
{
    std::vector<std::string> entries;
    wchar_t* const strings = GetEnvironmentStringsW();
    check(strings != nullptr, "GetEnvironmentStringsW");
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): strings, one after another
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        entries.push_back(narrow(entry));
    }
    FreeEnvironmentStringsW(strings);
    return entries;
}

bool platform::same_name(const std::string& left, const std::string& right)
{
    return compare_names(widen(left), widen(right)) == CSTR_EQUAL;
}

Outcome platform::run(const Command& command)
{
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    StdoutPlan out;
    give_stdout(command.disk_full_device, command.out, deadline, out);
    Handle stdin_child;
    Handle stdin_ours;  // the never-written end, held until the child is gone
    give_stdin(command.in, stdin_child, stdin_ours);
    Handle stderr_ours;
    Handle stderr_child;
    if (!out.stderr_for_child) {
        make_pipe(stderr_ours, stderr_child, false);
    }

    const PROCESS_INFORMATION started = start_program(
        command, {out.stdin_for_child.value_or(stdin_child.get()), out.stdout_for_child,
                  out.stderr_for_child.value_or(stderr_child.get())});
    const Handle process(started.hProcess);
    const Handle thread(started.hThread);
    // In the job before it runs, so that anything it starts is in the job too.
    const Handle job(make_job());
    check(AssignProcessToJobObject(job.get(), process.get()) != 0, "AssignProcessToJobObject");
    check(ResumeThread(thread.get()) != static_cast<DWORD>(-1), "ResumeThread");

    // The child has its copies; held here too, they would keep the pipes from ever ending.
    stdin_child.reset();
    out.child.reset();
    stderr_child.reset();

    // Read to the end, not only until the child exits: a child it left holding the output would
    // keep a shell's $(...) waiting too.
    std::future<std::string> stdout_text;
    if (out.reading == StdoutPlan::Reading::AsWritten) {
        stdout_text = std::async(std::launch::async, read_all, out.ours.get());
    }
    std::future<std::string> stderr_text;
    if (stderr_ours.valid()) {
        stderr_text = std::async(std::launch::async, read_all, stderr_ours.get());
    }

    bool ended = WaitForSingleObject(process.get(), milliseconds_until(deadline)) == WAIT_OBJECT_0;
    for (const std::future<std::string>* text : {&stdout_text, &stderr_text}) {
        ended =
            ended && (!text->valid() || text->wait_until(deadline) == std::future_status::ready);
    }
    Outcome run;
    run.timed_out = !ended;
    // Only now, with the time limit checked: ending the job ends whatever still holds the
    // pipes, so that the readers finish. Nothing here may throw before they have: their futures
    // would wait for them forever.
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    if (stdout_text.valid()) {
        run.out = stdout_text.get();
    }
    if (stderr_text.valid()) {
        run.err = stderr_text.get();
    }
    if (out.console) {
        run.screen = out.console->screen();
        run.changes = out.console->changes();
    }

    DWORD exit_code = 0;
    check(GetExitCodeProcess(process.get(), &exit_code) != 0, "GetExitCodeProcess");
    run.exit_code = exit_code;
    if (out.reading == StdoutPlan::Reading::Afterwards) {
        LARGE_INTEGER start = {};
        check(SetFilePointerEx(out.ours.get(), start, nullptr, FILE_BEGIN) != 0,
              "SetFilePointerEx");
        run.out = read_all(out.ours.get());
    }
    return run;
}
