// An output file that appears only when complete: written as an unnamed
// file (O_TMPFILE) in the target's directory and linked in place of the
// target once complete, so that a run that fails (a full disk, an error
// after it was opened, running out of memory) or is killed, by SIGKILL
// too, leaves the target as it was and no file behind.  Linking goes
// through a temporary name beside the target (the target's name and six
// random characters, made by mkstemp, so that another user of a shared
// directory can neither guess nor pre-create it), renamed over the target
// at once, with SIGINT, SIGTERM and SIGHUP held off between the two.
//
// Where the file system has no unnamed files, or /proc is not mounted, the
// file is written under that temporary name from the start; then SIGINT,
// SIGTERM and SIGHUP remove it before the process ends by the signal, and
// so does the destructor, on an error's way out; SIGKILL leaves it, never the
// target cut short.
//
// A target that is a symbolic link is replaced where the link points (the
// link stays); a target that exists and is not a regular file (/dev/null,
// a FIFO, /dev/stdout) is written in place, as replacing it would replace
// the device.
#ifndef BORVELIN_INDEX_OUTPUT_FILE_H
#define BORVELIN_INDEX_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace borvelin_index {

class Output_File {
public:
    // Throws Input_Error (failure.h) when the file cannot be created.
    explicit Output_File(std::string path);
    // Removes the unfinished file unless committed.
    ~Output_File();
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;

    std::FILE* stream() const { return file_; }
    // The path as given, for messages.
    const std::string& path() const { return path_; }

    // Puts the file in place of its target.  False when writing, closing or
    // renaming failed, with the unfinished file removed.
    bool commit() { return commit_together({this}) == nullptr; }
    // Puts every file of `files` (null ones skipped) in place of its target,
    // the renames one right after the other with SIGINT, SIGTERM and SIGHUP
    // held off, so that such a signal replaces all or none; a file that
    // cannot be written whole replaces none.  Returns that file, with every
    // unfinished file removed, or null when all are in place.
    static Output_File* commit_together(std::initializer_list<Output_File*> files);
    // Removes the unfinished file now: before an error exit, which runs no
    // destructor.
    void discard();

private:
    bool flush();
    // Gives the file the temporary name beside the target that commit
    // renames; false when it cannot.
    bool link_beside();
    bool rename_onto_target();

    std::string path_;
    std::string target_;     // path_ with its symbolic links followed
    std::string temporary_;  // the file's name until renamed, empty while unnamed or in place
    bool unnamed_ = false;   // written as an O_TMPFILE file, not yet linked
    int slot_ = -1;          // where the signal handler finds temporary_
    std::FILE* file_ = nullptr;
};

// An unnamed file open for reading and writing in `directory`, which the
// system removes when it is closed: O_TMPFILE, or where the file system has
// none, a file made by mkstemp and unlinked at once.  -1, with errno set,
// when neither can be made.
int open_unnamed(const std::string& directory);

}  // namespace borvelin_index

#endif
