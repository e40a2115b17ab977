#include "output_file.h"

#include <fcntl.h>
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

int take_slot(const char* name)
{
    // An error exit (failure.h) runs no destructor, but the handlers
    // registered with atexit.
    static const bool installed = [] {
        std::atexit(remove_pending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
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

}  // namespace

Output_File::Output_File(std::string path) : path_(std::move(path))
{
    struct stat target {};
    const bool exists = ::stat(path_.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) {
        file_ = std::fopen(path_.c_str(), "w");
        if (file_ == nullptr)
            throw Input_Error("cannot open " + path_ + ": " + std::strerror(errno));
        return;
    }
    std::string name = path_ + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw Input_Error("cannot create a file beside " + path_ + ": " + std::strerror(errno));
    temporary_ = name;
    slot_ = take_slot(temporary_.c_str());
    // The mode a new file would get, or the target's own.
    mode_t mode = 0;
    if (exists) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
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

bool Output_File::close()
{
    if (file_ == nullptr)
        return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

bool Output_File::commit()
{
    if (!close()) {
        discard();
        return false;
    }
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            discard();
            return false;
        }
        if (slot_ >= 0)
            pending[slot_].store(nullptr);
        slot_ = -1;
        temporary_.clear();
    }
    return true;
}

void Output_File::discard()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        if (slot_ >= 0)
            pending[slot_].store(nullptr);
        slot_ = -1;
        temporary_.clear();
    }
}

}  // namespace borvelin_index
