#!/usr/bin/python3
"""networkx_peer: the borvelin computation done with networkx, for bench/compare.

Reads borvelin's input format (node count, edge count, then "u v" pairs) on
standard input, builds a networkx Graph and computes per-node triangles
(nx.triangles), local clustering (nx.clustering), global transitivity
(nx.transitivity) and the average local clustering over the nodes of degree
2 or more.  Writes the per-node table exactly as borvelin writes it (index,
degree, triangles and coefficient, each in a 7-wide field; the coefficient
in single precision with 3 significant digits, "nan" below degree 2) to
standard output, and the summary plus the wall time of each stage to
standard error.  Meant for graphs up to about 10^6 edges.

Runs with /usr/bin/python3, the interpreter Debian's python3-networkx
belongs to.  Exit status 1 with a message on malformed input or when
networkx's clustering disagrees with its triangle counts.
"""

import math
import struct
import sys
import time

import networkx as nx


def die(message):
    sys.stderr.write("networkx_peer: %s\n" % message)
    sys.exit(1)


def single(value):
    """Rounds a double to the nearest single-precision value."""
    return struct.unpack("f", struct.pack("f", value))[0]


def coefficient(triangles, triples):
    # borvelin divides in single precision; a double quotient of two
    # single-precision operands rounded once to single gives the same value.
    if triples == 0:
        return "nan"
    return "%.3g" % single(single(triangles) / single(triples))


def general6(value):
    return "nan" if math.isnan(value) else "%.6g" % value


def main():
    t0 = time.monotonic()
    try:
        numbers = list(map(int, sys.stdin.buffer.read().split()))
    except ValueError:
        die("input is not a list of numbers")
    if len(numbers) < 2:
        die("cannot read the node and edge counts")
    n, m = numbers[0], numbers[1]
    if len(numbers) < 2 + 2 * m:
        die("input ended early")
    ends = numbers[2:2 + 2 * m]
    if ends and (min(ends) < 0 or max(ends) >= n):
        die("node index out of range")

    t1 = time.monotonic()
    graph = nx.Graph()
    graph.add_nodes_from(range(n))
    graph.add_edges_from(zip(ends[0::2], ends[1::2]))
    del numbers, ends

    t2 = time.monotonic()
    triangles = nx.triangles(graph)
    t3 = time.monotonic()
    local = nx.clustering(graph)
    t4 = time.monotonic()
    transitivity = nx.transitivity(graph)
    t5 = time.monotonic()

    corner_sum = triples = 0
    local_sum = 0.0
    averaged = 0
    lines = []
    for v in range(n):
        d = graph.degree(v)
        t = triangles[v]
        node_triples = d * (d - 1) // 2
        corner_sum += t
        triples += node_triples
        if node_triples > 0:
            if abs(local[v] - t / node_triples) > 1e-9:
                die("clustering disagrees with the triangle counts at node %d" % v)
            local_sum += local[v]
            averaged += 1
        lines.append("%7d %7d %7d %7s\n" % (v, d, t, coefficient(t, node_triples)))
    sys.stdout.write("".join(lines))
    sys.stdout.flush()
    t6 = time.monotonic()

    total = corner_sum // 3
    if triples > 0 and abs(transitivity - 3 * total / triples) > 1e-9:
        die("transitivity disagrees with the triangle counts")
    if triples == 0:
        transitivity = math.nan
    average = local_sum / averaged if averaged else math.nan
    sys.stderr.write("# triangles %d\n# triples %d\n# transitivity %s\n# clustering coefficient %s\n#\n"
                     % (total, triples, general6(transitivity), general6(average)))
    sys.stderr.write("# read %.3f build %.3f triangles %.3f local %.3f global %.3f write %.3f seconds wall\n"
                     % (t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, t6 - t5))


if __name__ == "__main__":
    main()
