/* igraph_peer: the borvelin computation done with igraph, for bench/compare.
 *
 * Reads borvelin's input format (node count, edge count, then "u v" pairs)
 * on standard input with its own parser, builds an undirected igraph graph
 * and computes per-node triangles, local transitivity, global transitivity
 * and the average local transitivity over the nodes of degree 2 or more.
 * Writes the per-node table exactly as borvelin writes it (index, degree,
 * triangles and coefficient, each in a 7-wide field; the coefficient in
 * single precision with 3 significant digits, "nan" below degree 2) to
 * standard output, and the summary plus the wall time of each stage to
 * standard error.
 *
 *   igraph_peer          triangles, local and global transitivity each by
 *                        its own igraph call, as a user would write it
 *   igraph_peer --lean   one igraph call (per-node triangles); the
 *                        transitivities are derived from the counts
 *
 * The table's coefficient is formed from igraph's triangle counts the way
 * borvelin forms it, so equal counts give equal bytes; igraph's own local
 * and global transitivity are checked against those counts instead.
 * Exit status 1 with a message on malformed input or a failed cross-check.
 */
#include <igraph.h>

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void die(const char *message)
{
    fprintf(stderr, "igraph_peer: %s\n", message);
    exit(1);
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/* Standard input in large blocks, numbers parsed by hand. */
static char in_buffer[1 << 22];
static size_t in_used, in_size;
static int in_end;

static int next_char(void)
{
    if (in_used == in_size) {
        ssize_t got;
        if (in_end)
            return -1;
        do
            got = read(0, in_buffer, sizeof in_buffer);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            in_end = 1;
            return -1;
        }
        in_used = 0;
        in_size = (size_t) got;
    }
    return (unsigned char) in_buffer[in_used++];
}

/* Reads the next non-negative decimal number; 0 at the end of the input. */
static int read_number(uint64_t *value)
{
    int c = next_char();
    while (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        c = next_char();
    if (c < '0' || c > '9')
        return 0;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (uint64_t) (c - '0');
        if (v > 0xffffffffu)
            return 0;
        c = next_char();
    }
    *value = v;
    return 1;
}

/* Standard output through one large buffer. */
static char out_buffer[1 << 22];
static size_t out_used;

static void out_flush(void)
{
    size_t done = 0;
    while (done < out_used) {
        ssize_t written = write(1, out_buffer + done, out_used - done);
        if (written <= 0)
            die("cannot write to standard output");
        done += (size_t) written;
    }
    out_used = 0;
}

/* Appends text right-aligned in a field of at least 7 characters. */
static void put_field(const char *text, size_t length)
{
    if (sizeof out_buffer - out_used < 64)
        out_flush();
    for (size_t i = length; i < 7; ++i)
        out_buffer[out_used++] = ' ';
    memcpy(out_buffer + out_used, text, length);
    out_used += length;
}

static void put_unsigned(uint64_t value)
{
    char digits[20];
    size_t length = 0;
    do {
        digits[sizeof digits - ++length] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_field(digits + sizeof digits - length, length);
}

/* The coefficient as borvelin computes and prints it: both counts rounded to
 * single precision, divided in single precision, printed with %.3g; every
 * NaN is "nan" without a sign. */
static void put_coefficient(uint64_t triangles, uint64_t triples)
{
    float cc = (float) triangles / (float) triples;
    char text[32];
    int length;
    if (isnan(cc))
        length = snprintf(text, sizeof text, "nan");
    else
        length = snprintf(text, sizeof text, "%.3g", (double) cc);
    put_field(text, (size_t) length);
}

/* %.6g, except that every NaN is "nan". */
static const char *general6(double value, char text[32])
{
    if (isnan(value))
        return "nan";
    snprintf(text, 32, "%.6g", value);
    return text;
}

static void check(igraph_error_t status, const char *what)
{
    if (status != IGRAPH_SUCCESS)
        die(what);
}

int main(int argc, char **argv)
{
    int lean = argc == 2 && strcmp(argv[1], "--lean") == 0;
    if (argc > 2 || (argc == 2 && !lean))
        die("usage: igraph_peer [--lean] < graph");

    igraph_set_error_handler(igraph_error_handler_printignore);
    double t0 = now();
    uint64_t n, m;
    if (!read_number(&n) || !read_number(&m) || n > INT32_MAX || m > INT32_MAX)
        die("cannot read the node and edge counts");
    igraph_vector_int_t edges;
    check(igraph_vector_int_init(&edges, (igraph_integer_t) (2 * m)), "out of memory");
    igraph_integer_t *pairs = VECTOR(edges);
    for (uint64_t i = 0; i < 2 * m; ++i) {
        uint64_t index;
        if (!read_number(&index))
            die("input ended early or is not a number");
        if (index >= n)
            die("node index out of range");
        pairs[i] = (igraph_integer_t) index;
    }

    double t1 = now();
    igraph_t graph;
    check(igraph_create(&graph, &edges, (igraph_integer_t) n, IGRAPH_UNDIRECTED), "igraph_create failed");
    igraph_vector_int_destroy(&edges);
    igraph_vector_int_t degree;
    check(igraph_vector_int_init(&degree, 0), "out of memory");
    check(igraph_degree(&graph, &degree, igraph_vss_all(), IGRAPH_ALL, IGRAPH_LOOPS), "igraph_degree failed");

    double t2 = now();
    igraph_vector_t triangles;
    check(igraph_vector_init(&triangles, 0), "out of memory");
    check(igraph_adjacent_triangles(&graph, &triangles, igraph_vss_all()), "igraph_adjacent_triangles failed");

    /* Totals from the per-node counts, as borvelin sums them. */
    uint64_t corner_sum = 0, triples = 0, averaged = 0;
    long double cc_sum = 0;
    for (uint64_t v = 0; v < n; ++v) {
        uint64_t d = (uint64_t) VECTOR(degree)[v];
        uint64_t t = (uint64_t) VECTOR(triangles)[v];
        uint64_t node_triples = d * (d - (d > 0)) / 2;
        corner_sum += t;
        triples += node_triples;
        if (node_triples > 0) {
            cc_sum += (double) t / (double) node_triples;
            ++averaged;
        }
    }
    uint64_t total = corner_sum / 3;
    double transitivity = (double) (3 * total) / (double) triples;
    double average = (double) (cc_sum / (long double) averaged);

    double t3 = now(), t4 = t3;
    if (!lean) {
        igraph_vector_t local;
        check(igraph_vector_init(&local, 0), "out of memory");
        check(igraph_transitivity_local_undirected(&graph, &local, igraph_vss_all(), IGRAPH_TRANSITIVITY_NAN),
              "igraph_transitivity_local_undirected failed");
        long double local_sum = 0;
        uint64_t local_count = 0;
        for (uint64_t v = 0; v < n; ++v) {
            double lt = VECTOR(local)[v];
            uint64_t d = (uint64_t) VECTOR(degree)[v];
            if (isnan(lt) != (d < 2))
                die("local transitivity is NaN exactly where the degree is below 2: violated");
            if (isnan(lt))
                continue;
            double expected = VECTOR(triangles)[v] / ((double) d * (double) (d - 1) / 2);
            if (fabs(lt - expected) > 1e-9 * expected)
                die("local transitivity disagrees with the triangle counts");
            local_sum += lt;
            ++local_count;
        }
        average = (double) (local_sum / (long double) local_count);
        igraph_vector_destroy(&local);

        t4 = now();
        igraph_real_t global;
        check(igraph_transitivity_undirected(&graph, &global, IGRAPH_TRANSITIVITY_NAN),
              "igraph_transitivity_undirected failed");
        if (!(isnan(global) && isnan(transitivity)) && fabs(global - transitivity) > 1e-9 * transitivity)
            die("global transitivity disagrees with the triangle counts");
        transitivity = global;
    }

    double t5 = now();
    for (uint64_t v = 0; v < n; ++v) {
        uint64_t d = (uint64_t) VECTOR(degree)[v];
        uint64_t t = (uint64_t) VECTOR(triangles)[v];
        put_unsigned(v);
        out_buffer[out_used++] = ' ';
        put_unsigned(d);
        out_buffer[out_used++] = ' ';
        put_unsigned(t);
        out_buffer[out_used++] = ' ';
        put_coefficient(t, d * (d - (d > 0)) / 2);
        out_buffer[out_used++] = '\n';
    }
    out_flush();
    double t6 = now();

    char text1[32], text2[32];
    fprintf(stderr,
            "# triangles %llu\n# triples %llu\n# transitivity %s\n# clustering coefficient %s\n#\n"
            "# read %.3f build %.3f triangles %.3f local %.3f global %.3f write %.3f seconds wall\n",
            (unsigned long long) total, (unsigned long long) triples, general6(transitivity, text1), general6(average, text2),
            t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, t6 - t5);

    igraph_vector_destroy(&triangles);
    igraph_vector_int_destroy(&degree);
    igraph_destroy(&graph);
    return 0;
}
