// Launches the program with CreateProcessW, passing it exactly its three standard handles, and
// keeps it in a job object so that a time-out ends it and anything it started.

#include "launch.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
    }
}

// A handle closed when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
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
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line += c;
        backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// This process's environment with `extra` (NAME=VALUE) on top, as the sorted block that
// CreateProcessW takes.
std::vector<wchar_t> environment_block(const std::vector<std::string>& extra)
{
    std::vector<std::wstring> entries;
    wchar_t* const strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(strings);

    // Names compare without case; one that starts with '=' (a drive's directory) keeps it.
    const auto name_of = [](const std::wstring& entry) {
        return entry.substr(0, entry.find(L'=', 1));
    };
    const auto less = [&](const std::wstring& a, const std::wstring& b) {
        const std::wstring x = name_of(a);
        const std::wstring y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
    };
    for (const std::string& setting : extra) {
        const std::wstring wide = widen(setting);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& entry) {
                                         return !less(entry, wide) && !less(wide, entry);
                                     }),
                      entries.end());
        entries.push_back(wide);
    }
    std::stable_sort(entries.begin(), entries.end(), less);

    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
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
    const HANDLE ours = child_reads ? write : read;
    check(SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) != 0, "SetHandleInformation");
}

// Opens a file or device for the child to inherit.
HANDLE open_file(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0)
{
    const HANDLE file =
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

// Milliseconds from now to `deadline`, none if it has passed.
DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(left.count(), 0));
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
        arguments.push_back(narrow(words.get()[i]));
    }
    return arguments;
}

Outcome launch(const Target& target, const Launch& launch)
{
    Handle stdin_child;
    Handle stdin_ours;  // the never-written end, held until the child is gone
    switch (launch.in) {
    case Stdin::Empty:
        stdin_child.reset(open_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
        break;
    case Stdin::NeverEnds:
        make_pipe(stdin_child, stdin_ours, true);
        break;
    case Stdin::None:
        break;
    }

    Handle stdout_child;
    Handle stdout_ours;  // the pipe's read end, or the file to read back
    switch (launch.out) {
    case Stdout::Pipe:
        make_pipe(stdout_ours, stdout_child, false);
        break;
    case Stdout::ReaderGone:
        make_pipe(stdout_ours, stdout_child, false);
        stdout_ours.reset();
        break;
    case Stdout::File: {
        wchar_t folder[MAX_PATH + 1];
        wchar_t path[MAX_PATH + 1];
        check(GetTempPathW(MAX_PATH + 1, folder) != 0, "GetTempPathW");
        check(GetTempFileNameW(folder, L"mpt", 0, path) != 0, "GetTempFileNameW");
        // One handle, inherited: the child writes through it, this process reads it back after.
        stdout_ours.reset(open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
        break;
    }
    case Stdout::ReadOnly:
        stdout_child.reset(open_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
        break;
    case Stdout::DiskFull:
        stdout_child.reset(open_file(widen(target.disk_full_device), GENERIC_WRITE, OPEN_EXISTING));
        break;
    case Stdout::None:
        break;
    }
    const HANDLE stdout_for_child =
        launch.out == Stdout::File ? stdout_ours.get() : stdout_child.get();

    Handle stderr_ours;
    Handle stderr_child;
    make_pipe(stderr_ours, stderr_child, false);

    // Exactly the standard handles are inherited, nothing else this process has open. A missing
    // one is INVALID_HANDLE_VALUE: a null handle would let the system give the child a console.
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdin_child.get();
    startup.StartupInfo.hStdOutput = stdout_for_child;
    startup.StartupInfo.hStdError = stderr_child.get();
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {stdin_child.get(), stdout_for_child, stderr_child.get()}) {
        if (handle != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    check(InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) != 0,
          "InitializeProcThreadAttributeList");
    check(UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                    nullptr) != 0,
          "UpdateProcThreadAttribute");

    // Ending the job ends everything in it, the child and whatever it started.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    check(job.get() != nullptr, "CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    check(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits) != 0,
          "SetInformationJobObject");

    std::wstring command_line;
    for (const std::string& word : target.emulator) {
        append_argument(command_line, widen(word));
    }
    append_argument(command_line, widen(target.program));
    for (const std::string& argument : launch.args) {
        append_argument(command_line, widen(argument));
    }
    std::vector<wchar_t> environment = environment_block(launch.environment);

    // Started suspended, so that it is in the job before it can start anything of its own.
    PROCESS_INFORMATION started = {};
    const BOOL created =
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment.data(), nullptr, &startup.StartupInfo, &started);
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    check(created != 0, "cannot start " + target.program);
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    check(AssignProcessToJobObject(job.get(), process.get()) != 0, "AssignProcessToJobObject");
    check(ResumeThread(thread.get()) != static_cast<DWORD>(-1), "ResumeThread");

    // The child has its copies; held here too, they would keep the pipes from ever ending.
    stdin_child.reset();
    stdout_child.reset();
    stderr_child.reset();

    // Read to the end, not only until the child exits: a child it left holding the output would
    // keep a shell's $(...) waiting too.
    std::future<std::string> stdout_text;
    if (launch.out == Stdout::Pipe) {
        stdout_text = std::async(std::launch::async, read_all, stdout_ours.get());
    }
    std::future<std::string> stderr_text =
        std::async(std::launch::async, read_all, stderr_ours.get());

    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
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
    run.err = stderr_text.get();

    DWORD exit_code = 0;
    check(GetExitCodeProcess(process.get(), &exit_code) != 0, "GetExitCodeProcess");
    run.exit_code = exit_code;
    if (launch.out == Stdout::File) {
        LARGE_INTEGER start = {};
        check(SetFilePointerEx(stdout_ours.get(), start, nullptr, FILE_BEGIN) != 0,
              "SetFilePointerEx");
        run.out = read_all(stdout_ours.get());
    }
    return run;
}
