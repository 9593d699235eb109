// hashpin-tree's seam for Windows (MinGW-w64): CreateProcessW with each part
// given its own three handles and nothing else, every part in one job that
// ends them all when this program ends however it ends, a completion port
// that wakes the wait when a part ends or Ctrl-C arrives (the system's wait
// threads watch any number of processes), and files read whole. Names are
// in the ANSI code page, as hashpin.exe takes them on its command line. The
// file is empty elsewhere.
#if defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tree/system.h"
#include "tree/system_windows.h"

// The C runtime's (msvcrt.dll's) splitter of the command line, in its wide
// form: the rules by which it split the command line into main()'s words,
// and by which hashpin.exe splits its own. No wildcard is expanded, as none
// is for main().
extern "C" {
struct hashpin_tree_startup_info {
    int new_mode; // cppcheck-suppress unusedStructMember ; read by the C runtime
};
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wgetmainargs(int* count, wchar_t*** words, wchar_t*** environment, int expand_wildcards,
                   hashpin_tree_startup_info* info);
}

namespace tree::sys {

namespace {

using windows::wide_text;

// The words of the command line as main() was given them, and as they were typed.
struct arguments_state {
    int count = 0;
    char** words = nullptr;
    int wide_count = -1;
    wchar_t** wide_words = nullptr;
};
arguments_state arguments;

// --- Processes and interruptions ----------------------------------------------

// A part that runs: its process, and the wait that the system keeps on it.
struct child {
    DWORD id;
    HANDLE process;
    HANDLE wait;
};
growing<child> children;

// Every part is in this job, which ends them when its last handle (this
// program's) is closed: at the end of the run, or when the program is ended.
HANDLE job = nullptr;

// Where a part's end and an interruption are posted: a part's by its process
// id, an interruption with the key 0, which no process has.
HANDLE port = nullptr;
constexpr ULONG_PTR wake_key = 0;

volatile LONG caught_signal = 0;
// Until there is something to clean up (hold_interruptions), an interruption
// ends the run at once.
volatile LONG exit_at_once = 1;

bool have_port() {
    if (port == nullptr) port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    return port != nullptr;
}

// Ctrl-C, Ctrl-Break, and the console closing (or the user logging off, the
// system shutting down): the run ends at once, or once it has stopped its
// parts and cleaned up. When the console closes, the system ends the process
// as soon as the handler returns, so the handler stays until the program has
// cleaned up and exits.
BOOL WINAPI on_console_event(DWORD event) {
    if (exit_at_once != 0) ExitProcess(128 + SIGINT);
    InterlockedCompareExchange(&caught_signal, SIGINT, 0);
    if (port != nullptr) PostQueuedCompletionStatus(port, 0, wake_key, nullptr);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

// Called by a wait thread of the system when a part has ended.
VOID CALLBACK on_process_end(PVOID id, BOOLEAN /*timed_out*/) {
    PostQueuedCompletionStatus(port, 0, reinterpret_cast<ULONG_PTR>(id), nullptr);
}

child* find_child(std::int64_t id) {
    child* const found = std::find_if(children.begin(), children.end(), [id](const child& c) { return c.id == id; });
    return found != children.end() ? found : nullptr;
}

// Each argument as the C runtime's splitter takes it back: bare when it has
// no blank and no quote (and is not empty), else between quotes, with each
// quote written \" and the backslashes before a quote, or before the closing
// one, doubled.
void add_argument(wide_text& line, const wchar_t* word, std::size_t size) {
    if (!line.empty()) line.add(L' ');
    bool bare = size > 0;
    for (std::size_t n = 0; n < size && bare; ++n) {
        const wchar_t c = word[n];
        bare = c != L' ' && c != L'\t' && c != L'\n' && c != L'\v' && c != L'"';
    }
    if (bare) {
        line.add(word, size);
        return;
    }
    line.add(L'"');
    std::size_t backslashes = 0;
    for (std::size_t n = 0; n < size; ++n) {
        const wchar_t c = word[n];
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        for (std::size_t k = 0; k < (c == L'"' ? 2 * backslashes + 1 : backslashes); ++k) line.add(L'\\');
        line.add(c);
        backslashes = 0;
    }
    for (std::size_t k = 0; k < 2 * backslashes; ++k) line.add(L'\\');
    line.add(L'"');
}

// The longest command line, with its terminating null.
constexpr std::size_t command_line_limit = 32767;
// Room in it for what comes before the names ("hashpin -b -- ").
constexpr std::size_t command_line_head = 64;

// A handle that a part inherits, to a file of the temporary folder (or the
// NUL device), closed when the object goes.
class inherited {
public:
    inherited() = default;
    ~inherited() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    inherited(const inherited&) = delete;
    inherited& operator=(const inherited&) = delete;

    // For reading (null: the NUL device, an empty input), or for adding to
    // the end of a file made when missing.
    bool open(const char* path, bool for_reading, int& error) {
        wide_text wide;
        if (path == nullptr) {
            wide.add(L"NUL");
        } else {
            windows::to_wide(path, wide);
        }
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        handle_ = CreateFileW(wide.c_str(), for_reading ? GENERIC_READ : FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                              for_reading ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) error = windows::error_number(GetLastError());
        return handle_ != INVALID_HANDLE_VALUE;
    }
    [[nodiscard]] HANDLE handle() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The job that holds every part, made at the first start.
bool have_job(int& error) {
    if (job != nullptr) return true;
    job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        error = windows::error_number(GetLastError());
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
        error = windows::error_number(GetLastError());
        CloseHandle(job);
        job = nullptr;
        return false;
    }
    return true;
}

// --- Files and folders ------------------------------------------------------------

bool is_program_wide(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether the last name of a path has an extension (hashpin.exe rather than hashpin).
bool has_extension(const wchar_t* path) {
    const wchar_t* last = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/' || *c == L':') last = c + 1;
    }
    return std::wcschr(last, L'.') != nullptr;
}

// The program at path, or at path with ".exe" after it when its name has no
// extension; found holds the one that is there.
bool program_at(wide_text& path, bytes& found) {
    const std::size_t size = path.size();
    if (!is_program_wide(path.c_str())) {
        if (has_extension(path.c_str())) return false;
        path.add(L".exe", 4);
        if (!is_program_wide(path.c_str())) {
            path.resize(size);
            return false;
        }
    }
    found.clear();
    return windows::to_ansi_path(path.c_str(), found);
}

// An environment variable's wide value, or false when it is unset or empty.
bool wide_environment(const wchar_t* name, wide_text& value) {
    value.clear();
    for (;;) {
        value.resize(value.size() < 256 ? 256 : value.size());
        const DWORD needed = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (needed == 0) return false;
        if (needed < value.size()) {
            value.resize(needed);
            return true;
        }
        value.resize(needed);
    }
}

// A short pause, while a file of the temporary folder is still held open by
// another program (a virus scanner, an indexer) that lets it be removed
// only once it closes it.
bool held_open(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_DIR_NOT_EMPTY;
}
constexpr int removal_tries = 20;
constexpr DWORD removal_pause_ms = 50;

} // namespace

// --- What the two Windows files share --------------------------------------------

namespace windows {

void wide_text::add(const wchar_t* text) { append(text, std::wcslen(text)); }

void to_wide(const char* ansi, std::size_t size, wide_text& wide) {
    if (size == 0) return;
    const std::size_t at = wide.size();
    // A byte of ANSI text is at most one UTF-16 unit.
    wide.resize(at + size);
    const int count =
        MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(size), wide.data() + at, static_cast<int>(size));
    wide.resize(at + static_cast<std::size_t>(count > 0 ? count : 0));
}

void to_wide(const char* ansi, wide_text& wide) { to_wide(ansi, std::strlen(ansi), wide); }

unsigned ansi_code_page() { return GetACP(); }

bool to_ansi(const wchar_t* wide, std::size_t count, bytes& ansi) {
    if (count == 0) return true;
    // UTF-8 as the ANSI code page has every character but an unpaired
    // surrogate, and takes no "best fit" and no default character.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* const asked = utf8 ? nullptr : &lossy;
    const int needed = WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(count), nullptr, 0, nullptr, asked);
    const std::size_t at = ansi.size();
    if (needed <= 0) {
        // Only UTF-8 refuses: each character as '?'.
        for (std::size_t n = 0; n < count; ++n) ansi.add('?');
        return false;
    }
    ansi.resize(at + static_cast<std::size_t>(needed));
    WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(count), ansi.data() + at, needed, nullptr, asked);
    return lossy == FALSE;
}

bool to_ansi_path(const wchar_t* wide, bytes& ansi) {
    const std::size_t at = ansi.size();
    if (to_ansi(wide, std::wcslen(wide), ansi)) return true;
    const DWORD needed = GetShortPathNameW(wide, nullptr, 0);
    if (needed == 0) return false;
    wide_text short_name;
    short_name.resize(needed);
    const DWORD length = GetShortPathNameW(wide, short_name.data(), needed);
    if (length == 0 || length >= needed) return false;
    short_name.resize(length);
    bytes converted;
    if (!to_ansi(short_name.data(), short_name.size(), converted)) return false;
    ansi.resize(at);
    ansi.add(converted.view());
    return true;
}

bool typed_argument(const char* argument, wide_text& wide) {
    if (arguments.wide_count < 0) {
        hashpin_tree_startup_info info{0};
        wchar_t** wide_environment_block = nullptr;
        if (__wgetmainargs(&arguments.wide_count, &arguments.wide_words, &wide_environment_block, 0, &info) != 0) {
            arguments.wide_count = 0;
        }
    }
    // Split by the same rules, the two have the same words in the same places.
    if (arguments.wide_count != arguments.count) return false;
    for (int n = 0; n < arguments.count; ++n) {
        if (arguments.words[n] == argument) {
            wide.clear();
            wide.add(arguments.wide_words[n]);
            return true;
        }
    }
    return false;
}

void unix_time_of(std::int64_t ticks, std::int64_t& seconds, std::uint32_t& nanoseconds) {
    // 1601-01-01 to 1970-01-01, in ticks of 100 ns; seconds rounded down.
    constexpr std::int64_t epoch = 116444736000000000LL;
    constexpr std::int64_t per_second = 10000000;
    const std::int64_t since = ticks - epoch;
    std::int64_t whole = since / per_second;
    std::int64_t rest = since % per_second;
    if (rest < 0) {
        rest += per_second;
        --whole;
    }
    seconds = whole;
    nanoseconds = static_cast<std::uint32_t>(rest * 100);
}

bool stamps_of_wide(const wchar_t* path, file_stamps& stamps) {
    // Only the attributes are read, through any link, of a folder too.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION which{};
    FILE_BASIC_INFO times{};
    const bool known = GetFileInformationByHandle(file, &which) != 0 &&
                       GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
    CloseHandle(file);
    if (!known) return false;
    stamps.device = which.dwVolumeSerialNumber;
    stamps.inode = (static_cast<std::uint64_t>(which.nFileIndexHigh) << 32) | which.nFileIndexLow;
    unix_time_of(times.LastWriteTime.QuadPart, stamps.modified_s, stamps.modified_ns);
    unix_time_of(times.ChangeTime.QuadPart, stamps.changed_s, stamps.changed_ns);
    stamps.known = true;
    return true;
}

int error_number(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return ENOMEM;
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NO_PROC_SLOTS:
    case ERROR_MAX_THRDS_REACHED:
        return EAGAIN;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    default:
        return code <= 0x7fffffffUL ? -static_cast<int>(code) : EINVAL;
    }
}

} // namespace windows

// --- The seam ---------------------------------------------------------------------

void note_arguments(int argc, char* argv[]) {
    arguments.count = argc;
    arguments.words = argv;
}

bool stamps_of(const char* path, file_stamps& stamps) {
    wide_text wide;
    windows::to_wide(path, wide);
    return windows::stamps_of_wide(wide.c_str(), stamps);
}

void wall_clock(std::int64_t& seconds, std::uint32_t& nanoseconds) {
    FILETIME time{};
    GetSystemTimePreciseAsFileTime(&time);
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    windows::unix_time_of(ticks, seconds, nanoseconds);
}

const char* error_text(int error) {
    if (error >= 0) return std::strerror(error);
    // Windows' own text, in the user's language, on one line without its period.
    static char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(-error), 0, text, static_cast<DWORD>(sizeof text), nullptr);
    if (length == 0) {
        (void)std::snprintf(text, sizeof text, "Windows error %d", -error);
        return text;
    }
    std::size_t end = length;
    while (end > 0 &&
           (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.')) {
        --end;
    }
    text[end] = '\0';
    return text;
}

unsigned processor_count() {
    DWORD_PTR mine = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) != 0 && mine != 0) {
        unsigned count = 0;
        for (; mine != 0; mine &= mine - 1) ++count;
        return count;
    }
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? all : 1;
}

double now() {
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

const char* environment(const char* name) {
    // Each value once, converted, kept for the rest of the run.
    static name_store values;
    wide_text wide_name;
    windows::to_wide(name, wide_name);
    wide_text value;
    if (!wide_environment(wide_name.c_str(), value)) return nullptr;
    bytes ansi;
    windows::to_ansi_path(value.c_str(), ansi);
    return values.c_str(values.add(ansi.view()));
}

bool is_program(const char* path) {
    wide_text wide;
    windows::to_wide(path, wide);
    return is_program_wide(wide.c_str());
}

bool find_program(const char* name, bytes& found) {
    found.clear();
    wide_text wide_name;
    windows::to_wide(name, wide_name);
    // (Looked for in the wide name: in a double-byte code page, the second
    // byte of a character may be a backslash's.)
    if (std::wcspbrk(wide_name.c_str(), L"\\/:") != nullptr) {
        const bool there = program_at(wide_name, found);
        if (!there) {
            found.clear();
            found.add(name);
        }
        return there;
    }
    wide_text path;
    if (!wide_environment(L"PATH", path)) return false;
    path.add(L';');
    wide_text candidate;
    std::size_t next = 0;
    for (std::size_t n = 0; n < path.size(); ++n) {
        if (path[n] != L';') continue;
        std::size_t from = next;
        std::size_t to = n;
        next = n + 1;
        // A folder of PATH may be quoted.
        if (to > from && path[from] == L'"') ++from;
        if (to > from && path[to - 1] == L'"') --to;
        if (to == from) continue;
        candidate.clear();
        candidate.add(path.data() + from, to - from);
        if (path[to - 1] != L'\\' && path[to - 1] != L'/') candidate.add(L'\\');
        candidate.add(wide_name.data(), wide_name.size());
        if (program_at(candidate, found)) return true;
    }
    found.clear();
    return false;
}

bool own_folder(const char* /*argv0*/, bytes& folder) {
    wide_text path;
    for (DWORD room = MAX_PATH;; room *= 2) {
        path.resize(room);
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), room);
        if (length == 0) return false;
        if (length < room) {
            path.resize(length);
            break;
        }
        if (room > 32768) return false;
    }
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] != L'\\' && path[end - 1] != L'/') --end;
    if (end == 0) return false;
    path.resize(end - 1);
    folder.clear();
    return windows::to_ansi_path(path.c_str(), folder);
}

bool current_folder(bytes& folder) {
    wide_text path;
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return false;
    path.resize(needed);
    const DWORD length = GetCurrentDirectoryW(needed, path.data());
    if (length == 0 || length >= needed) return false;
    path.resize(length);
    folder.clear();
    return windows::to_ansi_path(path.c_str(), folder);
}

const char* hashpin_file_name() { return "hashpin.exe"; }

bool file_size(const char* name, std::uint64_t& size) {
    wide_text wide;
    windows::to_wide(name, wide);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return true;
    }
    // A link: the size of the file it leads to.
    HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER bytes_in_it{};
    const bool known = GetFileSizeEx(file, &bytes_in_it) != 0;
    CloseHandle(file);
    if (known) size = static_cast<std::uint64_t>(bytes_in_it.QuadPart);
    return known;
}

bool make_temporary_folder(bytes& path, int& error) {
    wide_text base;
    base.resize(MAX_PATH + 1);
    DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (length > base.size()) {
        base.resize(length);
        length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    }
    if (length == 0 || length > base.size()) {
        error = windows::error_number(GetLastError());
        path.clear();
        return false;
    }
    base.resize(length);
    while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.resize(base.size() - 1);
    // (Told from the wide name: see find_program.)
    const bool ends_in_separator = base.back() == L'\\' || base.back() == L'/';
    path.clear();
    if (!windows::to_ansi_path(base.c_str(), path)) {
        error = windows::error_number(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    const std::size_t base_size = path.size();
    // hashpin-tree. and six letters or digits, drawn afresh while the name is taken.
    std::uint64_t state = GetCurrentProcessId() ^ static_cast<std::uint64_t>(now() * 1e9);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path.resize(base_size);
        if (!ends_in_separator) path.add('\\');
        path.add("hashpin-tree.");
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::uint64_t bits = state >> 16;
        for (int n = 0; n < 6; ++n, bits /= 36) path.add("abcdefghijklmnopqrstuvwxyz0123456789"[bits % 36]);
        wide_text wide;
        windows::to_wide(path.c_str(), wide);
        if (CreateDirectoryW(wide.c_str(), nullptr) != 0) return true;
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
            error = windows::error_number(code);
            path.resize(base_size);
            return false;
        }
    }
    error = EEXIST;
    path.resize(base_size);
    return false;
}

bool remove_file(const char* path, int& error) {
    wide_text wide;
    windows::to_wide(path, wide);
    for (int attempt = 1;; ++attempt) {
        if (DeleteFileW(wide.c_str()) != 0) return true;
        const DWORD code = GetLastError();
        if (!held_open(code) || attempt == removal_tries) {
            error = windows::error_number(code);
            return false;
        }
        Sleep(removal_pause_ms);
    }
}

bool remove_folder(const char* path, int& error) {
    wide_text folder;
    windows::to_wide(path, folder);
    const std::size_t base = folder.size();
    folder.add(L"\\*", 2);
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileExW(folder.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
            folder.resize(base);
            folder.add(L'\\');
            folder.add(entry.cFileName);
            DeleteFileW(folder.c_str());
        } while (FindNextFileW(search, &entry) != 0);
        FindClose(search);
    }
    folder.resize(base);
    for (int attempt = 1;; ++attempt) {
        if (RemoveDirectoryW(folder.c_str()) != 0) return true;
        const DWORD code = GetLastError();
        if (!held_open(code) || attempt == removal_tries) {
            error = windows::error_number(code);
            return false;
        }
        Sleep(removal_pause_ms);
    }
}

namespace {

// Writes all of data to an open file. False with error set.
bool write_to(HANDLE file, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        const DWORD piece = size < (1U << 30) ? static_cast<DWORD>(size) : (1U << 30);
        DWORD written = 0;
        if (WriteFile(file, data, piece, &written, nullptr) == 0 || written == 0) {
            error = written == 0 && GetLastError() == ERROR_SUCCESS ? EIO : windows::error_number(GetLastError());
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Opens path for writing (access, how: CreateFileW's), writes all of data
// and closes it. False with error set.
bool write_whole(const char* path, DWORD access, DWORD how, const char* data, std::size_t size, int& error) {
    wide_text wide;
    windows::to_wide(path, wide);
    HANDLE file = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, how,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = windows::error_number(GetLastError());
        return false;
    }
    bool good = write_to(file, data, size, error);
    if (CloseHandle(file) == 0 && good) {
        error = windows::error_number(GetLastError());
        good = false;
    }
    return good;
}

} // namespace

bool write_file(const char* path, const char* data, std::size_t size, int& error) {
    return write_whole(path, GENERIC_WRITE, CREATE_NEW, data, size, error);
}

bool append_to_file(const char* path, const char* data, std::size_t size, int& error) {
    // Without the right to write elsewhere, every write goes to the end.
    return write_whole(path, FILE_APPEND_DATA, OPEN_ALWAYS, data, size, error);
}

bool replace_file(const char* from, const char* to, int& error) {
    wide_text wide_from;
    wide_text wide_to;
    windows::to_wide(from, wide_from);
    windows::to_wide(to, wide_to);
    // Written through to the disk before it returns; tried again for a while
    // when another program (a scanner, an editor) holds the file it replaces.
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        const DWORD code = GetLastError();
        if (!held_open(code) || attempt == removal_tries) {
            error = windows::error_number(code);
            return false;
        }
        Sleep(removal_pause_ms);
    }
}

namespace {

// The handle that a writer or reader keeps as a number.
HANDLE handle_of(std::intptr_t kept) {
    return reinterpret_cast<HANDLE>(kept); // NOLINT(performance-no-int-to-ptr)
}

// A file opened to be read from start to end, which others may go on
// writing, renaming and removing meanwhile; INVALID_HANDLE_VALUE with error
// set when it cannot be.
HANDLE open_to_read(const char* path, int& error) {
    wide_text wide;
    windows::to_wide(path, wide);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) error = windows::error_number(GetLastError());
    return file;
}

} // namespace

struct side_work_entry {
    static DWORD WINAPI run(LPVOID self) {
        side_work::run(static_cast<side_work*>(self));
        return 0;
    }
};

void side_work::start(work what, void* context) {
    what_ = what;
    context_ = context;
    HANDLE thread = CreateThread(nullptr, 0, side_work_entry::run, this, 0, nullptr);
    if (thread == nullptr) {
        what(context);
        return;
    }
    thread_ = reinterpret_cast<std::intptr_t>(thread);
    running_ = true;
}

void side_work::wait() {
    if (!running_) return;
    WaitForSingleObject(handle_of(thread_), INFINITE);
    CloseHandle(handle_of(thread_));
    running_ = false;
}

file_writer::~file_writer() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

bool file_writer::create(const char* path, int& error, flush to_disk) {
    wide_text wide;
    windows::to_wide(path, wide);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = windows::error_number(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    to_disk_ = to_disk;
    return true;
}

bool file_writer::write(const char* data, std::size_t size, int& error) const {
    return write_to(handle_of(handle_), data, size, error);
}

bool file_writer::finish(int& error) {
    HANDLE file = handle_of(handle_);
    handle_ = -1;
    bool good = true;
    if (to_disk_ == flush::yes && FlushFileBuffers(file) == 0) {
        error = windows::error_number(GetLastError());
        good = false;
    }
    if (CloseHandle(file) == 0 && good) {
        error = windows::error_number(GetLastError());
        good = false;
    }
    return good;
}

file_reader::~file_reader() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

bool file_reader::open(const char* path, int& error) {
    HANDLE file = open_to_read(path, error);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool file_reader::read(char* data, std::size_t size, std::size_t& got, int& error) const {
    const DWORD piece = size < (1U << 30) ? static_cast<DWORD>(size) : (1U << 30);
    DWORD read = 0;
    if (ReadFile(handle_of(handle_), data, piece, &read, nullptr) == 0) {
        error = windows::error_number(GetLastError());
        return false;
    }
    got = read;
    return true;
}

// Read whole rather than mapped: a file that is mapped cannot be removed, and
// a run's files are removed as soon as they have been read.
mapped_file::~mapped_file() { std::free(handle_); }

bool mapped_file::open(const char* path, int& error) {
    HANDLE file = open_to_read(path, error);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) {
        error = windows::error_number(GetLastError());
        CloseHandle(file);
        return false;
    }
    const auto total = static_cast<std::size_t>(size.QuadPart);
    char* data = nullptr;
    std::size_t have = 0;
    if (total > 0) {
        data = static_cast<char*>(std::malloc(total));
        if (data == nullptr) out_of_memory();
        // Up to the size it had when it was opened: a part may still be adding to it.
        while (have < total) {
            const std::size_t left = total - have;
            const DWORD piece = left < (1U << 30) ? static_cast<DWORD>(left) : (1U << 30);
            DWORD got = 0;
            if (ReadFile(file, data + have, piece, &got, nullptr) == 0) {
                error = windows::error_number(GetLastError());
                std::free(data);
                CloseHandle(file);
                return false;
            }
            if (got == 0) break;
            have += got;
        }
    }
    CloseHandle(file);
    handle_ = data;
    data_ = data;
    size_ = have;
    return true;
}

bool start(const start_request& request, process& started, int& error) {
    if (!have_port()) {
        error = windows::error_number(GetLastError());
        return false;
    }
    if (!have_job(error)) return false;

    wide_text program;
    windows::to_wide(request.program, program);
    wide_text line;
    wide_text word;
    for (const char* const* argument = request.argv; *argument != nullptr; ++argument) {
        word.clear();
        windows::to_wide(*argument, word);
        add_argument(line, word.data(), word.size());
    }
    if (line.size() >= command_line_limit) {
        error = E2BIG;
        return false;
    }

    inherited input;
    inherited output;
    inherited errors;
    if (!input.open(request.input, true, error) || !output.open(request.output, false, error) ||
        !errors.open(request.errors, false, error)) {
        return false;
    }
    // The part inherits these three handles and no other.
    HANDLE handles[] = {input.handle(), output.handle(), errors.handle()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(std::malloc(list_size));
    if (list == nullptr) out_of_memory();
    if (InitializeProcThreadAttributeList(list, 1, 0, &list_size) == 0) {
        error = windows::error_number(GetLastError());
        std::free(list);
        return false;
    }
    bool ready = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, static_cast<void*>(handles),
                                           sizeof handles, nullptr, nullptr) != 0;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = handles[2];
    startup.lpAttributeList = list;
    PROCESS_INFORMATION created{};
    // Suspended until it is in the job; in a process group of its own and
    // without a console (its streams are files), so that no Ctrl-C of the
    // console reaches it and no console window is made for it: this program
    // stops it.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT;
    ready = ready && CreateProcessW(program.c_str(), line.terminated(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                    &startup.StartupInfo, &created) != 0;
    if (!ready) error = windows::error_number(GetLastError());
    DeleteProcThreadAttributeList(list);
    std::free(list);
    if (!ready) return false;

    child part{created.dwProcessId, created.hProcess, nullptr};
    bool running = AssignProcessToJobObject(job, created.hProcess) != 0 && ResumeThread(created.hThread) != ~DWORD{0};
    // The wait's context is the process id, as a pointer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* const context = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(part.id));
    running = running && RegisterWaitForSingleObject(&part.wait, created.hProcess, on_process_end, context, INFINITE,
                                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD) != 0;
    CloseHandle(created.hThread);
    if (!running) {
        error = windows::error_number(GetLastError());
        TerminateProcess(created.hProcess, 1);
        WaitForSingleObject(created.hProcess, INFINITE);
        CloseHandle(created.hProcess);
        return false;
    }
    children.push(part);
    started.id = part.id;
    return true;
}

std::size_t argument_room() {
    // Each name costs the runner its length and a pointer's room besides,
    // more than the quotes and the blank that it takes on the command line.
    return command_line_limit - command_line_head;
}

std::size_t longest_argument() { return command_line_limit - command_line_head; }

// Nothing of a part is left to save once it is stopped (it only reads), and
// it has no console to be asked on: both end it.
void ask_to_stop(process p) {
    if (const child* c = find_child(p.id)) TerminateProcess(c->process, 1);
}

void force_to_stop(process p) { ask_to_stop(p); }

bool wait_for_any(double timeout_seconds, process& ended, exit_info& how) {
    if (!have_port()) return false;
    const double deadline = timeout_seconds >= 0 ? now() + timeout_seconds : 0;
    for (;;) {
        DWORD wait_ms = INFINITE;
        if (caught_signal != 0) {
            wait_ms = 0;
        } else if (timeout_seconds >= 0) {
            const double left = deadline - now();
            wait_ms = left > 0 ? static_cast<DWORD>(left * 1000) + 1 : 0;
        }
        DWORD bytes_moved = 0;
        ULONG_PTR key = wake_key;
        OVERLAPPED* overlapped = nullptr;
        const bool got = GetQueuedCompletionStatus(port, &bytes_moved, &key, &overlapped, wait_ms) != 0;
        if (got && key != wake_key) {
            child* c = find_child(static_cast<std::int64_t>(key));
            if (c == nullptr) continue;
            DWORD code = 0;
            GetExitCodeProcess(c->process, &code);
            // The wait has run its course; this returns once its call has.
            UnregisterWaitEx(c->wait, INVALID_HANDLE_VALUE);
            CloseHandle(c->process);
            *c = children.back();
            children.resize(children.size() - 1);
            ended.id = static_cast<std::int64_t>(key);
            how.signalled = false;
            how.code = static_cast<int>(code);
            return true;
        }
        if (caught_signal != 0) return false;
        if (!got) {
            if (GetLastError() != WAIT_TIMEOUT) return false;
            if (timeout_seconds >= 0 && now() >= deadline) return false;
        }
    }
}

void catch_interruptions() {
    have_port();
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interruptions() { InterlockedExchange(&exit_at_once, 0); }

int interrupted() { return static_cast<int>(caught_signal); }

} // namespace tree::sys

#endif
