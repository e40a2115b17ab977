#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace borvelin_index {

Output_File::Output_File(std::string path) : path_(std::move(path))
{
    struct stat target {};
    const bool exists = ::stat(path_.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) {
        file_ = std::fopen(path_.c_str(), "w");
        if (file_ == nullptr)
            fail("cannot open " + path_ + ": " + std::strerror(errno));
        return;
    }
    std::string name = path_ + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        fail("cannot create a file beside " + path_ + ": " + std::strerror(errno));
    temporary_ = name;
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
        fail("cannot open " + path_ + ": " + std::strerror(errno));
    }
}

Output_File::~Output_File() { discard(); }

bool Output_File::commit()
{
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        discard();
        return false;
    }
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            discard();
            return false;
        }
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
        temporary_.clear();
    }
}

}  // namespace borvelin_index
