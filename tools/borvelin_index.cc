// borvelin-index: converts an edge list as published (SNAP-style text or a
// Matrix Market coordinate file) into borvelin's indexed format.
//
// Text input: one edge per line, its first two fields the end points' labels,
// fields separated by blanks, tabs or commas; further fields (weights,
// timestamps) are ignored; lines whose first non-blank character is '#' or
// '%' are comments.  Labels are arbitrary tokens ("7", "007" and "x7" are
// three nodes), numbered 0, 1, ... in order of first appearance.  A first
// data line whose two labels are not both made of digits, followed by one
// whose labels are, is a column header and is skipped.
//
// Matrix Market input (first line "%%MatrixMarket matrix coordinate ..."):
// any field, any symmetry; the matrix must be square; entry (i, j) is the
// undirected edge between nodes i-1 and j-1, so rows without entries stay as
// isolated nodes.
//
// Loops are dropped, and so is every repeat of an edge in either direction;
// the edge keeps the direction of its first appearance.  The output is only
// written once the whole input has been read, so an input error leaves
// standard output empty.  Memory is O(nodes + edges): the edges in order, an
// open-addressing set of them and a label table.  Input is read in large
// blocks and parsed by hand; numeric labels never become strings: small ones
// index an array, large ones are hashed as integers.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cerrno>

#include <gorvo/fail.h>

namespace {

constexpr std::string_view program = "borvelin-index";
constexpr std::uint64_t max_count = 2147483647;  // borvelin reads signed 32-bit counts

[[noreturn]] void fail(std::string_view message)
{
    gorvo::fail(std::string(program) + ": " + std::string(message));
}

[[noreturn]] void fail_at(std::uint64_t line, std::string_view message)
{
    fail("line " + std::to_string(line) + ": " + std::string(message));
}

std::string quoted(std::string_view text)
{
    constexpr std::size_t shown = 40;
    std::string out(1, '\'');
    out.append(text.substr(0, shown));
    if (text.size() > shown)
        out.append("...");
    out.push_back('\'');
    return out;
}

// Character classes of the text parser.
enum : std::uint8_t { other = 0, separator = 1, digit = 2 };

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', ',', '\r', '\v', '\f'})
        classes[c] = separator;
    for (unsigned char c = '0'; c <= '9'; ++c)
        classes[c] = digit;
    return classes;
}
constexpr std::array<std::uint8_t, 256> classes = make_classes();

std::uint8_t class_of(char c) { return classes[static_cast<unsigned char>(c)]; }

std::uint64_t mix(std::uint64_t x)
{
    // The finaliser of splitmix64: every input bit affects every output bit,
    // which linear probing needs, as edge keys differ in few bits.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

struct Key_Slot {
    std::uint64_t key;
};

struct Id_Slot {
    std::uint64_t key;
    std::uint32_t value;
};

// Open-addressing hash table of slots keyed by non-zero 64-bit integers,
// linear probing, at most half full.
template <typename Slot>
class Hash_Table {
public:
    Hash_Table() { rehash(std::size_t{1} << 12); }

    // The slot stored under fresh.key, or else fresh after storing it.  Sets
    // `inserted` accordingly.
    Slot find_or_insert(const Slot& fresh, bool& inserted)
    {
        std::size_t i = mix(fresh.key) & mask_;
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.key == fresh.key) {
                inserted = false;
                return slot;
            }
            if (slot.key == 0) {
                slot = fresh;
                inserted = true;
                if (++size_ * 2 > slots_.size())
                    rehash(slots_.size() * 2);
                return fresh;
            }
            i = (i + 1) & mask_;
        }
    }

    // Starts loading the key's first slot into the cache.  Lines are
    // handled in batches: each batch prefetches all its slots before it
    // probes, so the misses of a large table overlap instead of queueing.
    void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[mix(key) & mask_]); }

private:
    void rehash(std::size_t capacity)
    {
        std::vector<Slot> old(capacity, Slot{});
        old.swap(slots_);
        mask_ = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.key == 0)
                continue;
            std::size_t i = mix(slot.key) & mask_;
            while (slots_[i].key != 0)
                i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

struct String_Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The graph as it is being read: nodes by label, edges in order of first
// appearance, and the counters of the summary.
class Builder {
public:
    // Sentinel of number_value: the label is not a plain number.
    static constexpr std::uint64_t not_a_number = ~std::uint64_t{0};

    // The label's value when it is a plain number: digits only, without a
    // leading zero (so "007" stays a label of its own), short enough that
    // value + 1 cannot overflow.  Else not_a_number.
    static std::uint64_t number_value(std::string_view label)
    {
        if (label.empty() || label.size() > 18 || (label[0] == '0' && label.size() > 1))
            return not_a_number;
        std::uint64_t value = 0;
        for (char c : label) {
            if (class_of(c) != digit)
                return not_a_number;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }

    void prefetch_number(std::uint64_t value) const
    {
        if (value != not_a_number && value >= dense_.size())
            numbers_.prefetch(value + 1);
    }

    // Index of the node labelled `label`, whose number_value is `value`;
    // a new label is numbered next.
    std::uint32_t node(std::string_view label, std::uint64_t value)
    {
        if (value != not_a_number) {
            // Small numbers, the usual case, index an array directly.  It
            // grows while the numbers stay below a multiple of the node
            // count; the first number beyond freezes it, and from then on
            // larger numbers go to the hash table.
            if (value >= dense_.size() && !dense_frozen_) {
                const std::uint64_t limit = 16 * (labels_.size() + 1) + 65536;
                if (value < limit)
                    dense_.resize(std::max(std::min<std::uint64_t>(2 * dense_.size(), limit), value + 1), 0);
                else
                    dense_frozen_ = true;
            }
            if (value < dense_.size()) {
                std::uint32_t& slot = dense_[value];
                if (slot == 0) {
                    slot = next_index() + 1;
                    labels_.push_back(value);
                }
                return slot - 1;
            }
            bool inserted = false;
            const Id_Slot slot = numbers_.find_or_insert({value + 1, next_index()}, inserted);
            if (inserted)
                labels_.push_back(value);
            return slot.value;
        }
        if (auto it = words_.find(label); it != words_.end())
            return it->second;
        const std::uint32_t index = next_index();
        auto [it, unused] = words_.emplace(std::string(label), index);
        labels_.push_back(word_bit | words_in_order_.size());
        words_in_order_.push_back(&it->first);
        return index;
    }

    std::uint32_t node(std::string_view label) { return node(label, number_value(label)); }

    // Declares nodes 0 .. count-1, labelled 1 .. count (Matrix Market rows).
    void numbered_nodes(std::uint64_t count)
    {
        labels_.resize(count);
        for (std::uint64_t i = 0; i < count; ++i)
            labels_[i] = i + 1;
    }

    // The edge's key in the edge set: both directions give the same key,
    // and no key is 0, since a loop has none.
    static std::uint64_t edge_key(std::uint32_t s, std::uint32_t t)
    {
        return s < t ? (std::uint64_t{s} << 32 | t) : (std::uint64_t{t} << 32 | s);
    }

    void prefetch_edge(std::uint32_t s, std::uint32_t t) const { edge_set_.prefetch(edge_key(s, t)); }

    void edge(std::uint32_t s, std::uint32_t t)
    {
        if (s == t) {
            ++loops;
            return;
        }
        bool inserted = false;
        edge_set_.find_or_insert({edge_key(s, t)}, inserted);
        if (!inserted) {
            ++repeats;
            return;
        }
        if (edges_.size() == max_count)
            fail("more than " + std::to_string(max_count) + " edges");
        edges_.push_back(std::uint64_t{s} << 32 | t);
    }

    std::size_t nodes() const { return labels_.size(); }
    const std::vector<std::uint64_t>& edges() const { return edges_; }

    // Writes "label index" lines in index order.
    void write_map(std::FILE* out) const;

    std::uint64_t loops = 0;
    std::uint64_t repeats = 0;

private:
    static constexpr std::uint64_t word_bit = std::uint64_t{1} << 63;

    std::uint32_t next_index() const
    {
        if (labels_.size() == max_count)
            fail("more than " + std::to_string(max_count) + " nodes");
        return static_cast<std::uint32_t>(labels_.size());
    }

    // Node index + 1 by number (0: not seen yet), for numbers below its size.
    std::vector<std::uint32_t> dense_;
    bool dense_frozen_ = false;
    Hash_Table<Id_Slot> numbers_;
    std::unordered_map<std::string, std::uint32_t, String_Hash, std::equal_to<>> words_;
    std::vector<const std::string*> words_in_order_;
    // Per node: its numeric label, or word_bit | its position in words_in_order_.
    std::vector<std::uint64_t> labels_;
    Hash_Table<Key_Slot> edge_set_;
    std::vector<std::uint64_t> edges_;
};

// Output through one large buffer.
class Writer {
public:
    explicit Writer(std::FILE* out) : out_(out) { buffer_.reserve(capacity); }

    void text(std::string_view s)
    {
        if (buffer_.size() + s.size() > capacity)
            flush_buffer();
        buffer_.append(s);
    }

    void number(std::uint64_t value)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text({digits, static_cast<std::size_t>(end - digits)});
    }

    // False when any write failed.
    bool finish()
    {
        flush_buffer();
        return std::fflush(out_) == 0 && !failed_;
    }

private:
    static constexpr std::size_t capacity = std::size_t{1} << 20;

    void flush_buffer()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }

    std::FILE* out_;
    std::string buffer_;
    bool failed_ = false;
};

void Builder::write_map(std::FILE* out) const
{
    Writer writer(out);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const std::uint64_t label = labels_[i];
        if (label & word_bit)
            writer.text(*words_in_order_[label & ~word_bit]);
        else
            writer.number(label);
        writer.text(" ");
        writer.number(i);
        writer.text("\n");
    }
    if (!writer.finish())
        fail("cannot write the map file");
}

// Splits a line into fields at runs of separators.
class Fields {
public:
    Fields(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool next(std::string_view& field)
    {
        while (p_ != end_ && class_of(*p_) == separator)
            ++p_;
        if (p_ == end_)
            return false;
        const char* start = p_;
        while (p_ != end_ && class_of(*p_) != separator)
            ++p_;
        field = {start, static_cast<std::size_t>(p_ - start)};
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

bool all_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return class_of(c) == digit; });
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// Reads a decimal number of at most `max`; false when the field is anything else.
bool read_number(std::string_view field, std::uint64_t max, std::uint64_t& value)
{
    if (field.empty() || !all_digits(field))
        return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && value <= max;
}

// Turns lines into edges.  Text and Matrix Market are told apart by the
// first line.
class Parser {
public:
    explicit Parser(Builder& builder) : builder_(builder) {}

    void line(const char* begin, const char* end)
    {
        ++lines_;
        if (end != begin && end[-1] == '\r')
            --end;
        if (lines_ == 1 && std::string_view(begin, static_cast<std::size_t>(end - begin)).starts_with("%%MatrixMarket")) {
            matrix_market_header(begin, end);
            return;
        }
        const char* p = begin;
        while (p != end && class_of(*p) == separator)
            ++p;
        if (p == end)
            return;
        if (matrix_market_)
            matrix_market_line(p, end);
        else
            text_line(p, end);
    }

    // Hands the batched lines to the builder.  Must run before the bytes
    // they point into change.
    void flush()
    {
        Batched* const batch = batch_.data();
        const std::size_t count = batched_;
        batched_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Batched& line = batch[i];
            line.source_value = Builder::number_value(line.source);
            line.target_value = Builder::number_value(line.target);
            builder_.prefetch_number(line.source_value);
            builder_.prefetch_number(line.target_value);
        }
        for (std::size_t i = 0; i < count; ++i) {
            Batched& line = batch[i];
            line.source_index = builder_.node(line.source, line.source_value);
            line.target_index = builder_.node(line.target, line.target_value);
            builder_.prefetch_edge(line.source_index, line.target_index);
        }
        for (std::size_t i = 0; i < count; ++i)
            builder_.edge(batch[i].source_index, batch[i].target_index);
    }

    // Called once after the last line.
    void finish()
    {
        flush();
        if (matrix_market_) {
            if (!size_seen_)
                fail("input ends before the Matrix Market size line");
            if (entries_ != announced_entries_)
                fail("input ends after " + std::to_string(entries_) + " of the " +
                     std::to_string(announced_entries_) + " announced entries");
        }
        if (pending_header_)
            text_edge(pending_[0], pending_[1]);
    }

    std::uint64_t lines() const { return lines_; }
    std::uint64_t header_line() const { return header_line_; }

private:
    void text_line(const char* p, const char* end)
    {
        if (*p == '#' || *p == '%')
            return;
        Fields fields(p, end);
        std::string_view s, t;
        if (!fields.next(s) || !fields.next(t))
            fail_at(lines_, "expected two node labels, found one");
        if (!data_seen_) {
            data_seen_ = true;
            if (!all_digits(s) || !all_digits(t)) {
                // Maybe a column header: decided by the next data line.
                pending_header_ = true;
                pending_line_ = lines_;
                pending_storage_[0].assign(s);
                pending_storage_[1].assign(t);
                pending_[0] = pending_storage_[0];
                pending_[1] = pending_storage_[1];
                return;
            }
        } else if (pending_header_) {
            pending_header_ = false;
            if (all_digits(s) && all_digits(t))
                header_line_ = pending_line_;
            else
                text_edge(pending_[0], pending_[1]);
            text_edge(s, t);
            return;
        }
        batch_[batched_++] = {s, t};
        if (batched_ == batch_size)
            flush();
    }

    void text_edge(std::string_view s, std::string_view t)
    {
        const std::uint32_t source = builder_.node(s);
        builder_.edge(source, builder_.node(t));
    }

    void matrix_market_header(const char* begin, const char* end)
    {
        matrix_market_ = true;
        Fields fields(begin, end);
        std::string_view banner, object, format, field, symmetry;
        fields.next(banner);
        if (!fields.next(object) || !fields.next(format) || !fields.next(field) || !fields.next(symmetry))
            fail_at(1, "expected '%%MatrixMarket matrix coordinate <field> <symmetry>'");
        if (!equal_ignoring_case(object, "matrix"))
            fail_at(1, "unsupported Matrix Market object " + quoted(object));
        if (!equal_ignoring_case(format, "coordinate"))
            fail_at(1, "unsupported Matrix Market format " + quoted(format) + ", expected 'coordinate'");
        const bool known_field = equal_ignoring_case(field, "real") || equal_ignoring_case(field, "double") ||
                                 equal_ignoring_case(field, "complex") ||
                                 equal_ignoring_case(field, "integer") || equal_ignoring_case(field, "pattern");
        if (!known_field)
            fail_at(1, "unknown Matrix Market field " + quoted(field));
        const bool known_symmetry = equal_ignoring_case(symmetry, "general") ||
                                    equal_ignoring_case(symmetry, "symmetric") ||
                                    equal_ignoring_case(symmetry, "skew-symmetric") ||
                                    equal_ignoring_case(symmetry, "hermitian");
        if (!known_symmetry)
            fail_at(1, "unknown Matrix Market symmetry " + quoted(symmetry));
    }

    void matrix_market_line(const char* p, const char* end)
    {
        if (*p == '%')
            return;
        Fields fields(p, end);
        std::string_view a, b, c;
        const bool two = fields.next(a) && fields.next(b);
        if (!size_seen_) {
            std::uint64_t rows = 0, columns = 0;
            if (!two || !fields.next(c) || !read_number(a, UINT64_MAX, rows) ||
                !read_number(b, UINT64_MAX, columns) || !read_number(c, UINT64_MAX, announced_entries_))
                fail_at(lines_, "expected the size line 'rows columns entries'");
            if (rows != columns)
                fail_at(lines_, "the matrix is not square (" + std::to_string(rows) + " rows, " +
                                    std::to_string(columns) + " columns)");
            if (rows > max_count)
                fail_at(lines_, "more than " + std::to_string(max_count) + " nodes");
            size_seen_ = true;
            size_ = rows;
            builder_.numbered_nodes(rows);
            return;
        }
        std::uint64_t i = 0, j = 0;
        if (!two)
            fail_at(lines_, "expected an entry 'row column [value]'");
        if (!read_number(a, size_, i) || i == 0)
            fail_at(lines_, "row " + quoted(a) + " is not a number from 1 to " + std::to_string(size_));
        if (!read_number(b, size_, j) || j == 0)
            fail_at(lines_, "column " + quoted(b) + " is not a number from 1 to " + std::to_string(size_));
        if (++entries_ > announced_entries_)
            fail_at(lines_, "more entries than the " + std::to_string(announced_entries_) + " announced");
        builder_.edge(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(j - 1));
    }

    // A text line's labels, then their values and node indices.
    struct Batched {
        std::string_view source, target;
        std::uint64_t source_value = 0, target_value = 0;
        std::uint32_t source_index = 0, target_index = 0;
    };
    static constexpr std::size_t batch_size = 64;

    Builder& builder_;
    std::uint64_t lines_ = 0;
    std::array<Batched, batch_size> batch_;
    std::size_t batched_ = 0;

    bool data_seen_ = false;
    bool pending_header_ = false;
    std::string_view pending_[2];
    std::string pending_storage_[2];
    std::uint64_t pending_line_ = 0;
    std::uint64_t header_line_ = 0;

    bool matrix_market_ = false;
    bool size_seen_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t announced_entries_ = 0;
    std::uint64_t entries_ = 0;
};

// Feeds every line of `in` to the parser, reading blocks of a few MiB; a
// line longer than the buffer grows it.
void read_lines(std::FILE* in, Parser& parser)
{
    std::vector<char> buffer(std::size_t{4} << 20);
    std::size_t held = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, in);
        if (got == 0 && std::ferror(in))
            fail(std::string("cannot read the input: ") + std::strerror(errno));
        held += got;
        const char* p = buffer.data();
        const char* end = p + held;
        for (;;) {
            const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (newline == nullptr)
                break;
            parser.line(p, static_cast<const char*>(newline));
            p = static_cast<const char*>(newline) + 1;
        }
        if (got == 0) {
            if (p != end)
                parser.line(p, end);
            parser.flush();
            return;
        }
        parser.flush();
        held = static_cast<std::size_t>(end - p);
        std::memmove(buffer.data(), p, held);
        if (held == buffer.size())
            buffer.resize(buffer.size() * 2);
    }
}

void write_graph(const Builder& builder)
{
    Writer out(stdout);
    out.number(builder.nodes());
    out.text(" ");
    out.number(builder.edges().size());
    out.text("\n");
    for (const std::uint64_t edge : builder.edges()) {
        out.number(edge >> 32);
        out.text(" ");
        out.number(edge & 0xffffffffu);
        out.text("\n");
    }
    if (!out.finish())
        fail("cannot write the graph to standard output");
}

constexpr std::string_view usage =
    "usage: borvelin-index [-m MAPFILE] [FILE]\n"
    "Converts an edge list (SNAP-style text or a Matrix Market coordinate file)\n"
    "from FILE or standard input into borvelin's indexed format on standard output.\n"
    "  -m, --map MAPFILE  write one 'label index' line per node to MAPFILE\n"
    "  -h, --help         show this help\n";

[[noreturn]] void usage_error(const std::string& message)
{
    fail(message + "\n" + std::string(usage.substr(0, usage.find('\n'))));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string input_path;
    std::string map_path;
    bool have_input = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && (arg == "-h" || arg == "--help")) {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (!options_done && (arg == "-m" || arg == "--map")) {
            if (i + 1 == argc)
                usage_error("option " + std::string(arg) + " needs a file name");
            map_path = argv[++i];
        } else if (!options_done && arg.starts_with("--map=")) {
            map_path = arg.substr(6);
        } else if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + std::string(arg));
        } else {
            if (have_input)
                usage_error("more than one input file");
            input_path = arg;
            have_input = true;
        }
    }

    std::FILE* in = stdin;
    if (have_input && input_path != "-") {
        in = std::fopen(input_path.c_str(), "rb");
        if (in == nullptr)
            fail("cannot open " + input_path + ": " + std::strerror(errno));
    }

    Builder builder;
    Parser parser(builder);
    read_lines(in, parser);
    parser.finish();
    if (in != stdin)
        std::fclose(in);

    if (!map_path.empty()) {
        std::FILE* map = std::fopen(map_path.c_str(), "w");
        if (map == nullptr)
            fail("cannot open " + map_path + ": " + std::strerror(errno));
        builder.write_map(map);
        if (std::fclose(map) != 0)
            fail("cannot write the map file");
    }
    write_graph(builder);

    std::string summary = "# " + std::string(program) + ": " + std::to_string(parser.lines()) + " lines, " +
                          std::to_string(builder.nodes()) + " nodes, " +
                          std::to_string(builder.edges().size()) + " edges, " + std::to_string(builder.loops) +
                          " loops, " + std::to_string(builder.repeats) + " repeats\n";
    if (parser.header_line() != 0)
        summary += "# " + std::string(program) + ": line " + std::to_string(parser.header_line()) +
                   " taken for a column header and skipped\n";
    std::fwrite(summary.data(), 1, summary.size(), stderr);
    return 0;
}
