// The converter's input, handed out in blocks of complete lines.
//
// The format is told by the first bytes, not by the file name: gzip is
// decompressed on the fly (one member or several, as `cat a.gz b.gz`
// gives); bzip2, xz, zstd, zip and compress(1) files are refused with the
// command that decompresses them.  Blocks are a few MiB; a line longer than
// the buffer grows it.
#ifndef BORVELIN_INDEX_LINE_READER_H
#define BORVELIN_INDEX_LINE_READER_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace borvelin_index {

class Line_Reader {
public:
    // `name` is the file's name as given, or empty for standard input; it
    // appears in the messages.  Fails at once for a compressed format that
    // is not gzip.
    Line_Reader(std::FILE* in, std::string name, std::size_t block_size = std::size_t{4} << 20);
    ~Line_Reader();
    Line_Reader(const Line_Reader&) = delete;
    Line_Reader& operator=(const Line_Reader&) = delete;

    // The next block of lines, each ending in '\n' except the input's last
    // line when it has none.  False at the end of the input.  The block
    // stays valid until the next call.
    bool next(const char*& begin, const char*& end);

    bool gzip() const { return inflater_ != nullptr; }

private:
    struct Inflater;

    // Up to `size` bytes of the (decompressed) input; 0 at its end.
    std::size_t fill(char* out, std::size_t size);
    std::size_t read_raw(char* out, std::size_t size);

    std::FILE* in_;
    std::string name_;
    std::unique_ptr<Inflater> inflater_;
    // Bytes read from the file before the format was known, not yet handed on.
    std::vector<char> head_;
    std::size_t head_used_ = 0;

    std::vector<char> buffer_;
    std::size_t start_ = 0;  // first byte not yet handed out
    std::size_t held_ = 0;   // bytes in the buffer
    bool at_end_ = false;
};

}  // namespace borvelin_index

#endif
