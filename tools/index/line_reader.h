// The converter's input, handed out in blocks of complete lines.
//
// The format is told by the first bytes, not by the file name: gzip is
// decompressed on the fly (one member or several, as `cat a.gz b.gz`
// gives); bzip2, xz, zstd, zip and compress(1) files are refused with the
// command that decompresses them, and so is text in UTF-16 or UTF-32 (by its
// byte-order mark), with the command that converts it.  A UTF-8 byte-order
// mark is dropped.  Blocks are a few MiB; a line longer than the buffer
// grows it, up to a limit.  The bytes read from the file (compressed, for
// gzip) may be counted, once per read, for a progress display.
#ifndef BORVELIN_INDEX_LINE_READER_H
#define BORVELIN_INDEX_LINE_READER_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gorvo/threads.h>

#include "failure.h"

namespace borvelin_index {

class Line_Reader {
public:
    // `name` is the file's name as given, or empty for standard input; it
    // appears in the messages.  Fails at once for a compressed format that
    // is not gzip.  Lines may be up to `max_line` bytes long.  With
    // `progress`, every read from `in` adds the bytes it got there.
    Line_Reader(std::FILE* in, std::string name, std::size_t block_size = std::size_t{4} << 20,
                std::size_t max_line = max_line_bytes, gorvo::Progress* progress = nullptr);
    ~Line_Reader();
    Line_Reader(const Line_Reader&) = delete;
    Line_Reader& operator=(const Line_Reader&) = delete;

    // The next block of lines, each ending in a line end except the input's
    // last line when it has none.  False at the end of the input, or at a
    // line longer than the limit (too_long()).  The block stays valid, and
    // writable, until the next call.
    bool next(char*& begin, char*& end);

    // next() stopped at a line longer than the limit: the line after those
    // handed out.
    bool too_long() const { return too_long_; }
    std::size_t max_line() const { return max_line_; }

    bool gzip() const { return inflater_ != nullptr; }

private:
    struct Inflater;

    // Up to `size` bytes of the (decompressed) input; 0 at its end.
    std::size_t fill(char* out, std::size_t size);
    std::size_t read_raw(char* out, std::size_t size);
    bool hand_out(char*& begin, char*& end);

    std::FILE* in_;
    std::string name_;
    gorvo::Progress* progress_;
    std::unique_ptr<Inflater> inflater_;
    // Bytes read from the file before the format was known, not yet handed on.
    std::vector<char> head_;
    std::size_t head_used_ = 0;

    std::vector<char> buffer_;
    std::size_t start_ = 0;  // first byte not yet handed out
    std::size_t held_ = 0;   // bytes in the buffer
    bool at_end_ = false;
    bool first_block_ = true;
    bool too_long_ = false;
    std::size_t max_line_;
};

}  // namespace borvelin_index

#endif
