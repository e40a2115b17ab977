// An output file written under a temporary name beside its target and
// renamed to the target only when complete, so that a run that fails (a
// full disk, an error after it was opened, running out of memory) or is
// killed leaves the target as it was and no file that looks finished.  The
// temporary name is made by mkstemp (the target's name and six random
// characters), so another user of a shared directory can neither guess
// nor pre-create it.  SIGINT, SIGTERM and SIGHUP remove the temporary
// files before the process ends by the signal, and so does the destructor,
// or an exit without one; SIGKILL leaves them, never the target cut short.  A target that exists and is not a regular file
// (/dev/null, a FIFO, /dev/stdout) is written in place, as renaming over
// it would replace the device.
#ifndef BORVELIN_INDEX_OUTPUT_FILE_H
#define BORVELIN_INDEX_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace borvelin_index {

class Output_File {
public:
    // Throws Input_Error (failure.h) when the file cannot be created.
    explicit Output_File(std::string path);
    // Removes the temporary file unless committed.
    ~Output_File();
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;

    std::FILE* stream() const { return file_; }
    const std::string& path() const { return path_; }

    // Closes the stream, which writes what it buffered.  False when that
    // failed; the temporary file stays until discarded.
    bool close();
    // Closes the file if need be and puts it in place of the target.  False
    // when closing or renaming failed, with the temporary file removed.
    bool commit();
    // Removes the temporary file now: before an error exit, which runs no
    // destructor.
    void discard();

private:
    std::string path_;
    std::string temporary_;  // empty when written in place
    int slot_ = -1;          // where the signal handler finds temporary_
    std::FILE* file_ = nullptr;
};

}  // namespace borvelin_index

#endif
