/*
 * Shows how far the reading has come, provided standard error is a terminal and the amount to read
 * is known beforehand. Otherwise the constructor returns early and display_ stays empty.
 */
#include "input_progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "failure.h"

namespace borvelin_index {

namespace {

// The bytes of `in` left to read when it is a regular file; 0 otherwise.
std::uint64_t bytes_left(std::FILE* in)
{
    struct stat status {};
    if (fstat(fileno(in), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const off_t at = ftello(in);
    return at >= 0 && at < status.st_size ? static_cast<std::uint64_t>(status.st_size - at) : 0;
}

}  // namespace

std::string shown_name(std::string_view name)
{
    constexpr std::size_t longest = 36;
    std::size_t from = 0;
    if (name.size() > longest) {
        // Leaves three bytes for the dots: a 40-byte name is kept from byte 7, 33 bytes in all.
        // The loop then skips UTF-8 continuation bytes, so the text does not start inside a
        // character.
        from = name.size() - (longest - 3);
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
            ++from;
    }
    std::string shown = from != 0 ? "..." : "";
    for (const char c : name.substr(from))
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return shown;
}

Input_Progress::Input_Progress(bool shown, std::FILE* in, std::string_view doing, const std::string& name)
{
    if (!shown || isatty(2) != 1)
        return;
    const std::uint64_t total = bytes_left(in);
    if (total == 0)
        return;
    progress_.start(total);
    text_ = std::string(program) + ": " + std::string(doing) + " " +
            (name.empty() ? std::string("standard input") : shown_name(name)) + " ... ";
    // The display gets a pointer into text_, so text_ is a member, filled beforehand, and not a
    // local string.
    display_.emplace(text_.c_str(), progress_, borvelin::detail::Progress_End::line_erased);
}

}  // namespace borvelin_index
