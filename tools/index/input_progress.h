// The converter's progress through one input file on a terminal:
// "borvelin-index: reading FILE ... 37%", the share of the file's bytes
// that its Line_Reader has read (of the compressed bytes, for gzip),
// redrawn by the programs' stage display (report_frame.h) while standard
// error is a terminal, and erased, the whole line, when the read ends, so
// that the messages that follow stand as they would without it.  Only a
// regular file has a size to measure against: a pipe shows nothing, and
// nothing at all is written when standard error is not a terminal.
#ifndef BORVELIN_INDEX_INPUT_PROGRESS_H
#define BORVELIN_INDEX_INPUT_PROGRESS_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <gorvo/threads.h>

#include "report_frame.h"

namespace borvelin_index {

class Input_Progress {
public:
    // `doing` is what the line says of the file ("reading"), `name` the
    // file as given, empty for standard input.  With `shown` false nothing
    // is shown, as for a library caller.
    Input_Progress(bool shown, std::FILE* in, std::string_view doing, const std::string& name);
    Input_Progress(const Input_Progress&) = delete;
    Input_Progress& operator=(const Input_Progress&) = delete;

    // What the file's Line_Reader counts its bytes into, or null when
    // nothing is shown.
    gorvo::Progress* counter() { return display_ ? &progress_ : nullptr; }

    // Erases the display before the end of its scope.
    void end() { display_.reset(); }

private:
    gorvo::Progress progress_;
    std::string text_;
    // Last, so that the display's thread ends before what it reads.
    std::optional<borvelin::detail::Stage_Progress<gorvo::Progress>> display_;
};

// `name` as the progress line shows it: control characters as '?', and a
// long name by its end only ("...", then the last bytes, from the start of
// a UTF-8 character), so that the line fits a terminal's width and '\r'
// finds its start.
std::string shown_name(std::string_view name);

}  // namespace borvelin_index

#endif
