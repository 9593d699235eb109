// The walk on POSIX systems. A few threads share the folders of the tree
// (looking at each file costs more than reading its folder), each folder
// opened from its parent's descriptor, so that a tree deeper than the
// longest path can be walked, and the type of each entry taken from the
// folder where it tells it. What the walk has to say is said when it is
// done, in the order in which a walk of one folder at a time would have met
// it: each folder's own entries, then its subfolders in turn.
#if !defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tree/messages.h"
#include "tree/stat_posix.h"
#include "tree/system.h"
#include "tree/walk.h"

namespace tree {

namespace {

// The most threads a walk takes: more find little more to do at once.
constexpr unsigned most_threads = 8;

// A folder whose subfolders wait to be opened from its descriptor.
struct open_folder {
    DIR* dir;
    std::size_t waiting;
};

// A folder to walk: opened from its parent by its name, or (a root) by its
// path. Where it stands in the order of a walk of one folder at a time is
// its key: the positions, folder by folder from its root down, of the
// folders that lead to it. Kept in one block: the record, the path with a
// NUL after it, the key.
struct folder_task {
    open_folder* parent; // null for a root
    std::size_t name_at; // where its own name begins in its path
    std::size_t path_length;
    std::size_t key_length;

    char* path() { return reinterpret_cast<char*>(this + 1); }
    [[nodiscard]] const char* path() const { return reinterpret_cast<const char*>(this + 1); }
    std::uint32_t* key() { return reinterpret_cast<std::uint32_t*>(path()) + path_words(path_length); }
    [[nodiscard]] const std::uint32_t* key() const {
        return reinterpret_cast<const std::uint32_t*>(path()) + path_words(path_length);
    }
    // The words that a path and its NUL take.
    static std::size_t path_words(std::size_t length) {
        return (length + 1 + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t);
    }
};

folder_task* new_task(open_folder* parent, std::string_view path, std::size_t name_at, const std::uint32_t* key,
                      std::size_t key_length, std::uint32_t last) {
    const std::size_t words = folder_task::path_words(path.size());
    void* block = std::malloc(sizeof(folder_task) + (words + key_length + 1) * sizeof(std::uint32_t));
    if (block == nullptr) out_of_memory();
    auto* task = static_cast<folder_task*>(block);
    task->parent = parent;
    task->name_at = name_at;
    task->path_length = path.size();
    task->key_length = key_length + 1;
    std::memcpy(task->path(), path.data(), path.size());
    task->path()[path.size()] = '\0';
    if (key_length > 0) std::memcpy(task->key(), key, key_length * sizeof(std::uint32_t));
    task->key()[key_length] = last;
    return task;
}

// What the walk says of a name, kept until it is done.
enum class note_kind : std::uint8_t {
    root,    // can't read ROOT: why
    folder,  // can't read folder NAME: why
    unknown, // can't tell what NAME is: why
};

struct note {
    note_kind kind;
    int error;
    std::size_t key_at; // in the notes' keys
    std::size_t key_length;
    text_ref path; // in the notes' paths
};

// What the threads share, each step under the lock.
class shared_walk {
public:
    shared_walk(name_store& names, growing<found_file>& files) : names_(names), files_(files) {}
    ~shared_walk() {
        pthread_cond_destroy(&wake_);
        pthread_mutex_destroy(&lock_);
    }
    shared_walk(const shared_walk&) = delete;
    shared_walk& operator=(const shared_walk&) = delete;

    void add_root(const char* root, std::uint32_t position) {
        tasks_.push(new_task(nullptr, root, 0, nullptr, 0, position));
    }

    // Walks folders until there are none left to walk.
    void work();

    // Says what the walk met, in order; false when there was anything.
    bool say_notes();

private:
    class locked {
    public:
        explicit locked(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
        ~locked() { pthread_mutex_unlock(&m_); }
        locked(const locked&) = delete;
        locked& operator=(const locked&) = delete;

    private:
        pthread_mutex_t& m_;
    };

    // A thread's own storage, used again from folder to folder.
    struct scratch {
        bytes path;
        name_store names;
        growing<found_file> files;
        name_store sub_names;
        growing<text_ref> subfolders;
        growing<note> notes;
        growing<std::uint32_t> keys;
        name_store note_paths;
    };

    void walk_task(folder_task* task, scratch& s);
    static void read_folder(DIR* dir, const folder_task* task, scratch& s);
    static void add_note(scratch& s, note_kind kind, int error, std::string_view path, const folder_task* task,
                         std::uint32_t a, std::uint32_t b);
    void done_with(open_folder* parent);
    void hand_over(scratch& s, folder_task* task, DIR* dir);

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    growing<folder_task*> tasks_; // the next is the last
    std::size_t busy_ = 0;        // threads walking a folder
    name_store& names_;
    growing<found_file>& files_;
    growing<note> notes_;
    growing<std::uint32_t> keys_;
    name_store note_paths_;
};

void shared_walk::work() {
    scratch s;
    for (;;) {
        folder_task* task = nullptr;
        {
            const locked hold(lock_);
            while (tasks_.empty() && busy_ > 0) pthread_cond_wait(&wake_, &lock_);
            if (tasks_.empty()) {
                pthread_cond_broadcast(&wake_);
                return;
            }
            task = tasks_.back();
            tasks_.resize(tasks_.size() - 1);
            ++busy_;
        }
        walk_task(task, s);
        std::free(task);
        {
            const locked hold(lock_);
            --busy_;
            if (tasks_.empty() && busy_ == 0) pthread_cond_broadcast(&wake_);
        }
    }
}

void shared_walk::add_note(scratch& s, note_kind kind, int error, std::string_view path, const folder_task* task,
                           std::uint32_t a, std::uint32_t b) {
    const std::size_t at = s.keys.size();
    s.keys.append(task->key(), task->key_length);
    s.keys.push(a);
    s.keys.push(b);
    s.notes.push({kind, error, at, task->key_length + 2, s.note_paths.add(path)});
}

void shared_walk::done_with(open_folder* parent) {
    if (parent == nullptr) return;
    bool last = false;
    {
        const locked hold(lock_);
        last = --parent->waiting == 0;
    }
    if (last) {
        ::closedir(parent->dir);
        std::free(parent);
    }
}

void shared_walk::walk_task(folder_task* task, scratch& s) {
    const std::string_view path{task->path(), task->path_length};
    s.path.clear();
    s.path.add(path);
    int fd = -1;
    if (task->parent == nullptr) {
        struct stat st {};
        if (::lstat(task->path(), &st) != 0) {
            add_note(s, note_kind::root, errno, path, task, 0, 0);
            hand_over(s, task, nullptr);
            return;
        }
        if (S_ISREG(st.st_mode)) {
            s.files.push({s.names.add(path), static_cast<std::uint64_t>(st.st_size), sys::stamps_of_status(st)});
            hand_over(s, task, nullptr);
            return;
        }
        if (!S_ISDIR(st.st_mode)) return; // a link, a device: not a regular file, nothing under it
        fd = ::open(task->path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        fd = ::openat(::dirfd(task->parent->dir), task->path() + task->name_at,
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int open_error = errno;
    done_with(task->parent);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        add_note(s, note_kind::folder, fd < 0 ? open_error : errno, path, task, 0, 0);
        if (fd >= 0) ::close(fd);
        hand_over(s, task, nullptr);
        return;
    }
    read_folder(dir, task, s);
    hand_over(s, task, dir);
}

void shared_walk::read_folder(DIR* dir, const folder_task* task, scratch& s) {
    enum class kind { unknown, file, folder, other };
    auto kind_of = [](unsigned char type) {
        switch (type) {
        case DT_UNKNOWN:
            return kind::unknown;
        case DT_REG:
            return kind::file;
        case DT_DIR:
            return kind::folder;
        default:
            return kind::other;
        }
    };
    auto kind_of_mode = [](mode_t mode) {
        if (S_ISREG(mode)) return kind::file;
        if (S_ISDIR(mode)) return kind::folder;
        return kind::other;
    };
    const std::size_t base = s.path.size();
    const bool slash = base > 0 && s.path[base - 1] == '/';
    std::uint32_t said = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) add_note(s, note_kind::folder, errno, slice(s.path.view(), 0, base), task, 0, said++);
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        s.path.resize(base);
        if (!slash) s.path.add('/');
        s.path.add(name);
        kind what = kind_of(entry->d_type);
        struct stat st {};
        bool stated = false;
        if (what == kind::unknown || what == kind::file) {
            stated = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!stated && what == kind::unknown) {
                // What it is cannot be told, so neither whether it is a file.
                add_note(s, note_kind::unknown, errno, s.path.view(), task, 0, said++);
                continue;
            }
            if (stated) what = kind_of_mode(st.st_mode);
        }
        if (what == kind::file) {
            // A file whose size cannot be told (a folder that can be read
            // but not searched) is listed all the same: opening it is
            // hashpin's to try and report.
            s.files.push({s.names.add(s.path.view()), stated ? static_cast<std::uint64_t>(st.st_size) : 0,
                          stated ? sys::stamps_of_status(st) : sys::file_stamps{}});
        } else if (what == kind::folder) {
            s.subfolders.push(s.sub_names.add(name));
        }
    }
    s.path.resize(base);
}

void shared_walk::hand_over(scratch& s, folder_task* task, DIR* dir) {
    // The subfolders (there are some only where the folder was read), to be
    // opened from this folder's descriptor, which stays open until they are.
    open_folder* parent = nullptr;
    growing<folder_task*> subtasks;
    const std::size_t base = s.path.size();
    const bool slash = base > 0 && s.path[base - 1] == '/';
    for (std::size_t k = 0; k < s.subfolders.size(); ++k) {
        if (parent == nullptr) {
            parent = static_cast<open_folder*>(std::malloc(sizeof(open_folder)));
            if (parent == nullptr) out_of_memory();
            *parent = {dir, s.subfolders.size()};
        }
        s.path.resize(base);
        if (!slash) s.path.add('/');
        const std::size_t name_at = s.path.size();
        s.path.add(s.sub_names.view(s.subfolders[k]));
        // After the folder's own entries (0), its subfolders in turn.
        subtasks.push(
            new_task(parent, s.path.view(), name_at, task->key(), task->key_length, static_cast<std::uint32_t>(k + 1)));
    }
    s.path.resize(base);
    if (parent == nullptr && dir != nullptr) ::closedir(dir);
    // In the order of their names, which spares most of the sort of them all.
    std::sort(s.files.begin(), s.files.end(),
              [&s](const found_file& a, const found_file& b) { return s.names.view(a.name) < s.names.view(b.name); });
    {
        const locked hold(lock_);
        for (const found_file& f : s.files) files_.push({names_.add(s.names.view(f.name)), f.size, f.stamps});
        for (const note& n : s.notes) {
            const std::size_t at = keys_.size();
            keys_.append(s.keys.data() + n.key_at, n.key_length);
            notes_.push({n.kind, n.error, at, n.key_length, note_paths_.add(s.note_paths.view(n.path))});
        }
        // Taken last first: the first subfolder next, as a walk of one folder at a time would.
        for (std::size_t k = subtasks.size(); k > 0; --k) tasks_.push(subtasks[k - 1]);
        if (!subtasks.empty()) pthread_cond_broadcast(&wake_);
    }
    s.files.clear();
    s.names.clear();
    s.sub_names.clear();
    s.subfolders.clear();
    s.notes.clear();
    s.keys.clear();
    s.note_paths.clear();
}

bool shared_walk::say_notes() {
    growing<std::size_t> order;
    for (std::size_t n = 0; n < notes_.size(); ++n) order.push(n);
    // (Two notes of one place keep the order in which they were met.)
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        const note& x = notes_[a];
        const note& y = notes_[b];
        const std::uint32_t* const kx = keys_.data() + x.key_at;
        const std::uint32_t* const ky = keys_.data() + y.key_at;
        if (std::equal(kx, kx + x.key_length, ky, ky + y.key_length)) return a < b;
        return std::lexicographical_compare(kx, kx + x.key_length, ky, ky + y.key_length);
    });
    for (const std::size_t n : order) {
        const note& it = notes_[n];
        const char* path = note_paths_.c_str(it.path);
        switch (it.kind) {
        case note_kind::root:
            say("can't read %s: %s", path, sys::error_text(it.error));
            break;
        case note_kind::folder:
            say("can't read folder %s: %s", path, sys::error_text(it.error));
            break;
        case note_kind::unknown:
            say("can't tell what %s is: %s", path, sys::error_text(it.error));
            break;
        }
    }
    return notes_.empty();
}

void* work_on(void* walk) {
    static_cast<shared_walk*>(walk)->work();
    return nullptr;
}

} // namespace

bool walk_roots(int root_count, char* const roots[], name_store& names, growing<found_file>& files) {
    shared_walk shared(names, files);
    for (int n = root_count; n > 0; --n) shared.add_root(roots[n - 1], static_cast<std::uint32_t>(n - 1));
    const unsigned threads = std::min(sys::processor_count(), most_threads);
    growing<pthread_t> helpers;
    for (unsigned n = 1; n < threads; ++n) {
        pthread_t helper{};
        if (pthread_create(&helper, nullptr, work_on, &shared) != 0) break; // fewer threads, the same walk
        helpers.push(helper);
    }
    shared.work();
    for (const pthread_t helper : helpers) pthread_join(helper, nullptr);
    return shared.say_notes();
}

} // namespace tree

#endif
