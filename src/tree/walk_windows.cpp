// The walk on Windows: each folder read through a handle to it with the
// wide-character API, so that every name is seen as it is, with what an
// update compares (the file's index and times) in the same pass; every name
// in the ANSI code page, in which hashpin.exe takes names on its command
// line. A name that the code page cannot hold is said, and left out with
// all that is under it. Names are joined with '\', as a user of Windows
// types them. The file is empty elsewhere.
#if defined(_WIN32)

#include <cstring>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tree/messages.h"
#include "tree/system.h"
#include "tree/system_windows.h"
#include "tree/walk.h"

namespace tree {

namespace {

using sys::windows::wide_text;

// A reparse point that leads elsewhere (a symbolic link, a junction, a
// mounted volume) is not followed, as find follows no link. Windows never
// gives the tag 0, which wine gives for its symbolic links: taken as one
// too. Other reparse points (a file of a cloud drive, a deduplicated or
// compressed one) are files and folders like any other.
bool is_link(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// Whether a path takes no separator before a name below it: it ends in one,
// or it is a drive's current folder ("C:", whose "C:name" is in that folder).
bool joins_bare(const wchar_t* path, std::size_t size) {
    return size > 0 && (path[size - 1] == L'\\' || path[size - 1] == L'/' || path[size - 1] == L':');
}

// Whether the last part of a path is a name of its own (not ".", "..", or a
// drive), that may be a link: a root "." is the folder, whatever led to it.
bool ends_in_a_name(const wide_text& path) {
    std::size_t start = path.size();
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/' && path[start - 1] != L':') --start;
    const std::size_t length = path.size() - start;
    if (length == 0) return false;
    return !(path[start] == L'.' && (length == 1 || (length == 2 && path[start + 1] == L'.')));
}

// The entries of one folder, read through a handle to it, a buffer at a time.
class folder_entries {
public:
    folder_entries() = default;
    ~folder_entries() {
        if (folder_ != INVALID_HANDLE_VALUE) CloseHandle(folder_);
    }
    folder_entries(const folder_entries&) = delete;
    folder_entries& operator=(const folder_entries&) = delete;

    // False with Windows' error code when the folder cannot be opened.
    bool open(const wchar_t* path, DWORD& error) {
        folder_ = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION which{};
        if (folder_ == INVALID_HANDLE_VALUE || GetFileInformationByHandle(folder_, &which) == 0) {
            error = GetLastError();
            return false;
        }
        volume_ = which.dwVolumeSerialNumber;
        // 64 KiB, aligned for the records in it.
        buffer_.resize(8192);
        return true;
    }

    // The next entry, or null at the end of the folder or when it cannot be
    // read further (error then says why; 0 at the end).
    const FILE_ID_BOTH_DIR_INFO* next(DWORD& error) {
        error = 0;
        if (entry_ != nullptr && entry_->NextEntryOffset != 0) {
            entry_ = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const unsigned char*>(entry_) +
                                                                    entry_->NextEntryOffset);
            return entry_;
        }
        const auto bytes_of_buffer = static_cast<DWORD>(buffer_.size() * sizeof buffer_[0]);
        const bool first = !read_;
        read_ = true;
        if (GetFileInformationByHandleEx(folder_, FileIdBothDirectoryInfo, buffer_.data(), bytes_of_buffer) == 0) {
            // A folder with no entry at all (not even "." and "..", as a
            // drive's root may be) says so by "no such file" at once.
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES && !(first && code == ERROR_FILE_NOT_FOUND)) error = code;
            entry_ = nullptr;
            return nullptr;
        }
        entry_ = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer_.data());
        return entry_;
    }

    // What an update compares, of an entry of this folder.
    [[nodiscard]] sys::file_stamps stamps_of(const FILE_ID_BOTH_DIR_INFO& entry) const {
        sys::file_stamps stamps;
        stamps.device = volume_;
        stamps.inode = static_cast<std::uint64_t>(entry.FileId.QuadPart);
        sys::windows::unix_time_of(entry.LastWriteTime.QuadPart, stamps.modified_s, stamps.modified_ns);
        sys::windows::unix_time_of(entry.ChangeTime.QuadPart, stamps.changed_s, stamps.changed_ns);
        stamps.known = true;
        return stamps;
    }

private:
    HANDLE folder_ = INVALID_HANDLE_VALUE;
    DWORD volume_ = 0;
    growing<std::uint64_t> buffer_;
    const FILE_ID_BOTH_DIR_INFO* entry_ = nullptr;
    bool read_ = false;
};

// A subfolder to walk once its folder has been read: its name, wide and ANSI.
struct subfolder {
    std::size_t wide_at;
    std::size_t wide_length;
    text_ref name;
};

class walker {
public:
    walker(name_store& names, growing<found_file>& files) : names_(names), files_(files) {}

    void root(const char* root) {
        wide_text wide;
        if (!sys::windows::typed_argument(root, wide)) sys::windows::to_wide(root, wide);
        bytes path;
        if (!sys::windows::to_ansi(wide.data(), wide.size(), path)) {
            outside_code_page(path);
            return;
        }
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
            say("can't read %s: %s", path.c_str(), sys::error_text(sys::windows::error_number(GetLastError())));
            ok_ = false;
            return;
        }
        const DWORD attributes = data.dwFileAttributes;
        // A root that is a link is not followed, unless a separator after it
        // asks for the folder it leads to.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && ends_in_a_name(wide)) {
            WIN32_FIND_DATAW entry{};
            HANDLE found = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
            DWORD tag = 0;
            if (found != INVALID_HANDLE_VALUE) {
                tag = entry.dwReserved0;
                FindClose(found);
            }
            if (is_link(attributes, tag)) return;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            sys::file_stamps stamps;
            if (!sys::windows::stamps_of_wide(wide.c_str(), stamps)) stamps = sys::file_stamps{};
            files_.push({names_.add(path.view()),
                         (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, stamps});
            return;
        }
        folder(wide, path);
    }

    [[nodiscard]] bool ok() const { return ok_; }

private:
    // Walks the folder named wide (and path in the ANSI code page): its files
    // first, then each subfolder.
    void folder(wide_text& wide, bytes& path) {
        const std::size_t wide_base = wide.size();
        const std::size_t base = path.size();
        const bool bare = joins_bare(wide.data(), wide_base);
        folder_entries entries;
        DWORD error = 0;
        if (!entries.open(wide.c_str(), error)) {
            failed_folder(path, error);
            return;
        }
        wide_text sub_wide;
        name_store sub_names;
        growing<subfolder> subfolders;
        while (const FILE_ID_BOTH_DIR_INFO* entry = entries.next(error)) {
            const wchar_t* name = entry->FileName;
            const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
            if ((length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.')) continue;
            // (The tag of a reparse point is where a file's extended attributes' size would be.)
            if (is_link(entry->FileAttributes, entry->EaSize)) continue;
            path.resize(base);
            if (!bare) path.add('\\');
            const std::size_t name_at = path.size();
            if (!sys::windows::to_ansi(name, length, path)) {
                outside_code_page(path);
                continue;
            }
            if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                subfolders.push({sub_wide.size(), length, sub_names.add(slice(path.view(), name_at))});
                sub_wide.add(name, length);
            } else {
                files_.push({names_.add(path.view()), static_cast<std::uint64_t>(entry->EndOfFile.QuadPart),
                             entries.stamps_of(*entry)});
            }
        }
        path.resize(base);
        if (error != 0) failed_folder(path, error);
        for (const subfolder& sub : subfolders) {
            path.resize(base);
            wide.resize(wide_base);
            if (!bare) {
                path.add('\\');
                wide.add(L'\\');
            }
            path.add(sub_names.view(sub.name));
            wide.add(sub_wide.data() + sub.wide_at, sub.wide_length);
            folder(wide, path);
        }
        path.resize(base);
        wide.resize(wide_base);
    }

    void failed_folder(bytes& path, DWORD error) {
        say("can't read folder %s: %s", path.c_str(), sys::error_text(sys::windows::error_number(error)));
        ok_ = false;
    }

    // A name with characters that the code page lacks (each written '?').
    void outside_code_page(bytes& path) {
        say("can't list %s: name has characters outside the ANSI code page (%u)", path.c_str(),
            sys::windows::ansi_code_page());
        ok_ = false;
    }

    name_store& names_;
    growing<found_file>& files_;
    bool ok_ = true;
};

} // namespace

bool walk_roots(int root_count, char* const roots[], name_store& names, growing<found_file>& files) {
    bool whole = true;
    for (int n = 0; n < root_count; ++n) {
        walker w(names, files);
        w.root(roots[n]);
        if (!w.ok()) whole = false;
    }
    return whole;
}

} // namespace tree

#endif
