#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "failure.h"

namespace borvelin_index {

namespace {

// The temporary files not yet renamed or removed, for the signal handler:
// a few at a time (the graph and the map).  Their strings live in the
// Output_File objects, which take their slot back before they change them.
std::atomic<const char*> pending[4];
static_assert(std::atomic<const char*>::is_always_lock_free);

void remove_pending()
{
    for (std::atomic<const char*>& slot : pending)
        if (const char* name = slot.exchange(nullptr))
            ::unlink(name);
}

extern "C" void remove_pending_and_reraise(int signal)
{
    remove_pending();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

int take_slot(const char* name)
{
    // An error exit (failure.h) runs no destructor, but the handlers
    // registered with atexit.
    static const bool installed = [] {
        std::atexit(remove_pending);
        for (int signal : handled_signals) {
            struct sigaction action {};
            struct sigaction previous {};
            // An ignored signal (nohup, a background job) stays ignored.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            action.sa_handler = remove_pending_and_reraise;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
    for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
        const char* expected = nullptr;
        if (pending[i].compare_exchange_strong(expected, name))
            return i;
    }
    return -1;
}

// `path` with every symbolic link of its last part followed; `path`
// itself when that is no link.  Empty, with errno set, for a loop of
// links or a link that cannot be read.
std::string follow_links(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return {};
        }
        std::string next(target, static_cast<std::size_t>(length));
        // A relative link is relative to the directory that holds it.
        const std::size_t slash = path.rfind('/');
        if (next.front() != '/' && slash != std::string::npos)
            next.insert(0, path, 0, slash + 1);
        path = std::move(next);
    }
    errno = ELOOP;
    return {};
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An unnamed file is linked through its /proc/self/fd entry.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Holds off the signals that would remove one file of a pair while the
// other is already in place.
class Signals_Held {
public:
    Signals_Held()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : handled_signals)
            sigaddset(&held, signal);
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~Signals_Held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    Signals_Held(const Signals_Held&) = delete;
    Signals_Held& operator=(const Signals_Held&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

int open_unnamed(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = directory + "/borvelin-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

Output_File::Output_File(std::string path) : path_(std::move(path)), target_(follow_links(path_))
{
    if (target_.empty())
        throw Input_Error("cannot open " + path_ + ": " + std::strerror(errno));
    struct stat target {};
    const bool exists = ::stat(target_.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) {
        file_ = std::fopen(target_.c_str(), "w");
        if (file_ == nullptr)
            throw Input_Error("cannot open " + path_ + ": " + std::strerror(errno));
        return;
    }
    // The mode a new file would get, or the target's own.
    mode_t mode = 0;
    if (exists) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int fd = -1;
    if (::access("/proc/self/fd", X_OK) == 0)
        fd = ::open(directory_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    unnamed_ = fd >= 0;
    if (!unnamed_) {
        std::string name = target_ + ".XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            throw Input_Error("cannot create a file beside " + path_ + ": " + std::strerror(errno));
        temporary_ = name;
        slot_ = take_slot(temporary_.c_str());
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        ::close(fd);
        discard();
        throw Input_Error("cannot open " + path_ + ": " + std::strerror(errno));
    }
}

Output_File::~Output_File() { discard(); }

bool Output_File::flush()
{
    if (file_ == nullptr)
        return true;
    // An unnamed file stays open until linked; any other is closed, which
    // writes what it buffered.
    if (unnamed_)
        return std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

bool Output_File::link_beside()
{
    if (!unnamed_)
        return true;
    const std::string source = fd_path(::fileno(file_));
    // mkstemp picks a name nobody else can have picked; the file it made
    // there gives way to the link.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target_ + ".XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(name.c_str());
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = name;
            slot_ = take_slot(temporary_.c_str());
            unnamed_ = false;
            std::fclose(file_);
            file_ = nullptr;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool Output_File::rename_onto_target()
{
    if (temporary_.empty())
        return true;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        return false;
    if (slot_ >= 0)
        pending[slot_].store(nullptr);
    slot_ = -1;
    temporary_.clear();
    return true;
}

Output_File* Output_File::commit_together(std::initializer_list<Output_File*> files)
{
    Output_File* failed = nullptr;
    auto step = [&](bool (Output_File::*action)()) {
        for (Output_File* file : files)
            if (failed == nullptr && file != nullptr && !(file->*action)())
                failed = file;
    };
    step(&Output_File::flush);
    if (failed == nullptr) {
        const Signals_Held held;
        step(&Output_File::link_beside);
        step(&Output_File::rename_onto_target);
    }
    if (failed != nullptr)
        for (Output_File* file : files)
            if (file != nullptr)
                file->discard();
    return failed;
}

void Output_File::discard()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    unnamed_ = false;
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        if (slot_ >= 0)
            pending[slot_].store(nullptr);
        slot_ = -1;
        temporary_.clear();
    }
}

}  // namespace borvelin_index
