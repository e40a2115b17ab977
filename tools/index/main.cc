// borvelin-index: converts an edge list as published (SNAP-style text,
// possibly gzip-compressed, or a Matrix Market coordinate file) into
// borvelin's indexed format; and, with --relabel, puts the original labels
// back on borvelin's table.  The command line only: the work is in
// convert.h and relabel.h, whose faults (failure.h) end the program here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gorvo/fail.h>

#include <borvelin_version.h>

#include "convert.h"
#include "failure.h"
#include "relabel.h"

namespace {

using namespace borvelin_index;

// usage_error prints this text up to its first line feed, so the first line has to make sense as a
// synopsis by itself.
constexpr std::string_view usage =
    "usage: borvelin-index [options] [FILE]\n"
    "       borvelin-index --relabel MAPFILE [--format tsv|csv] [-o OUTFILE] [TABLE]\n"
    "Converts an edge list (SNAP-style text, plain or gzip, or a Matrix Market\n"
    "coordinate file) from FILE or standard input into borvelin's indexed format\n"
    "on standard output.\n"
    "  -o, --output OUTFILE   write to OUTFILE, replaced only when complete, in place\n"
    "                         of standard output\n"
    "  -m, --map MAPFILE      write the label map to MAPFILE: a first line, then the\n"
    "                         index, a tab and the label per node (tab, line feed,\n"
    "                         carriage return and backslash escaped as \\t \\n \\r \\\\)\n"
    "      --header           the first data line is a column header: skip it\n"
    "      --no-header        the first data line is an edge\n"
    "      --indexed          the input is already in the indexed format: keep its indices\n"
    "  -b, --binary           write the binary edge file (for borvelin-compact) in place of text\n"
    "  -q, --quiet            no summary or progress on standard error (warnings and\n"
    "                         errors remain)\n"
    "      --relabel MAPFILE  read borvelin's table and write it with the labels of\n"
    "                         MAPFILE in place of the node indices\n"
    "      --format F         with --relabel: write the table as tsv or csv, with a\n"
    "                         header line, in place of aligned columns\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n";

// The message after the program's name, and status 1.
[[noreturn]] void fail(std::string_view message)
{
    gorvo::fail(std::string(program) + ": " + std::string(message));
}

[[noreturn]] void usage_error(const std::string& message)
{
    fail(message + "\n" + std::string(usage.substr(0, usage.find('\n'))));
}

}  // namespace

// Reads all arguments first, then checks which options go together, since they may come in any
// order. Only then is the input opened and handed to relabel or convert. A non-empty relabel_map
// is what selects relabel.
int main(int argc, char** argv)
{
    Options options;
    std::string input_path;
    std::string relabel_map;
    std::string output_path;
    bool have_input = false;
    bool options_done = false;
    // The header option as it was typed, kept both to notice a second, different one and to name
    // the two in the message.
    std::string format_option;
    // Kept beside table_format, whose value alone does not tell whether --format was given at all.
    std::string table_format_name;
    borvelin::Table_Format table_format = borvelin::Table_Format::plain;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The value of an option that takes one, from "--map=F" or the next argument.
        auto value = [&](std::string_view name) {
            // For "--map=F" the name has 5 characters, arg[5] is '=' and the value is "F". With
            // "-o" or "-m" the long name passed in does not match, so the value is the next
            // argument.
            if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
                return std::string(arg.substr(name.size() + 1));
            if (i + 1 == argc)
                usage_error("option " + std::string(arg) + " needs a file name");
            // Moving `i` on keeps the loop from reading the value as an argument of its own. It is
            // taken as it stands, even with a dash in front: "-o --map" writes to a file named
            // "--map".
            return std::string(argv[++i]);
        };
        auto is = [&](std::string_view name) {
            // The '=' is part of the comparison, so that "--mapper" is not taken for "--map".
            return arg == name || (name.starts_with("--") && arg.starts_with(std::string(name) + "="));
        };
        // A lone "-" means standard input and counts as the input file. The test for an empty
        // argument has to precede arg[0]; such an argument is a file name too, and fails when it
        // is opened. After "--" even "-x" is a file.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            if (have_input)
                usage_error("more than one input file");
            input_path = arg;
            have_input = true;
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            // Standard output may be buffered, so a write that fails, on a full disk for instance,
            // can show only at the flush; the status is then 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (arg == "--version") {
            std::printf("borvelin-index %s\n", BORVELIN_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (arg == "-o" || is("--output")) {
            output_path = value("--output");
            // An empty path later means standard output, so "--output=" is refused here rather
            // than silently writing there.
            if (output_path.empty())
                usage_error("option " + std::string(arg) + " needs a file name");
        } else if (arg == "-m" || is("--map")) {
            options.map_path = value("--map");
        } else if (is("--relabel")) {
            relabel_map = value("--relabel");
        } else if (is("--format")) {
            // Tested before value() is called, whose own message would ask for a file name.
            if (arg == "--format" && i + 1 == argc)
                usage_error("option --format needs tsv or csv");
            table_format_name = value("--format");
            if (!borvelin::table_format_named(table_format_name, table_format))
                usage_error("the table format must be tsv or csv, not '" + table_format_name + "'");
        } else if (arg == "-b" || arg == "--binary") {
            options.binary = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--header" || arg == "--no-header" || arg == "--indexed") {
            // Repeating the same option is accepted; "--header --indexed" is not.
            if (!format_option.empty() && format_option != arg)
                usage_error("options " + format_option + " and " + std::string(arg) + " exclude each other");
            format_option = arg;
            options.format = arg == "--header"      ? Input_Format::header
                             : arg == "--no-header" ? Input_Format::no_header
                                                    : Input_Format::indexed;
        } else {
            usage_error("unknown option " + std::string(arg));
        }
    }
    if (!relabel_map.empty() && (!options.map_path.empty() || !format_option.empty() || options.binary))
        usage_error("--relabel takes no other option but --format, -o and the table file");
    if (relabel_map.empty() && !table_format_name.empty())
        usage_error("--format applies to --relabel");
    // "-o -" is standard output.
    if (output_path == "-")
        output_path.clear();
    // convert finds the path in the options and relabel gets it as an argument, so "-" has to be
    // cleared before this copy for both to agree.
    options.output_path = output_path;
    // In a pipeline into borvelin (where -q is the advice) the terminal's
    // line is borvelin's, which a redrawn progress line would overwrite.
    options.progress = !options.quiet;

    std::FILE* in = stdin;
    if (have_input && input_path != "-") {
        in = std::fopen(input_path.c_str(), "rb");
        if (in == nullptr)
            fail("cannot open " + input_path + ": " + std::strerror(errno));
        // Set for an opened file only, so that "-" does not become a file name in messages.
        options.input_name = input_path;
    }
    // Running out of memory unwinds to here, which frees what was built,
    // removes a half-written output, and leaves room for the message.
    try {
        // With --relabel the input opened above is the table, while the map is passed by its path.
        if (!relabel_map.empty())
            relabel(relabel_map, in, options.input_name, stdout, output_path, table_format, options.progress);
        else
            convert(options, in, stdout, stderr);
    } catch (const Input_Error& error) {
        // The handlers need no return, because fail ends the program with status 1.
        fail(error.what());
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (const std::length_error&) {
        // Containers throw this when asked for more elements than they can ever hold, which to the
        // user is the same shortage as a failed allocation.
        fail("out of memory");
    }
    return 0;
}
