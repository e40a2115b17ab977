#!/usr/bin/python3
"""borvelin-index on small files in the shapes people download and export.

Each case is one file: SNAP, KONECT, Matrix Market, CSV and TSV from
spreadsheets and Gephi, labels with blanks, quotes, byte-order marks, odd
line ends and separators.  Each names the graph the converter must give
(nodes, edges, triangles) with any warning it must write, or the error
message, line number included, it must stop with.  Where Python's csv module
or networkx's read_edgelist applies, the graph is also compared with theirs,
labels and all, through the converter's label map.

The csv reading compared with: csv.reader with the file's delimiter and
skipinitialspace, each field then stripped of blanks at both ends (the
converter trims blanks around a field; csv alone keeps trailing ones),
the header row dropped, rows with an empty label left out (the converter
skips them with a warning), loops left out (the converter drops them).

Usage: shapes_test.py BORVELIN_INDEX.  Exits 77 (skipped) when networkx is
missing, except under CI (CI=true).
"""

import bz2
import csv
import gzip
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import networkx as nx
except ImportError:
    if os.environ.get("CI") == "true":
        raise
    print("networkx is not installed: skipped")
    sys.exit(77)

BINARY = None


class Case:
    def __init__(self, name, data, graph=None, warning=None, error=None, options=(), compare=None,
                 header=None):
        self.name = name
        self.data = data if isinstance(data, bytes) else data.encode()
        self.graph = graph          # (nodes, edges, triangles)
        self.warning = warning      # a line standard error must hold, without the program's prefix
        self.error = error          # all of standard error, without the program's prefix
        self.options = list(options)
        # How a peer reads the file: ("csv", delimiter), ("nx", comment
        # character), or None where no peer reads it so.
        self.compare = compare
        # Whether the first row is a header, which a csv peer must be told;
        # by default so for csv.
        self.header = header if header is not None else bool(compare) and compare[0] == "csv"


TRIANGLE_CSV = "Alice Smith,Bob Jones\nBob Jones,Carol White\nCarol White,Alice Smith\n"

CASES = [
    # The files that converted right before delimited text was read as such.
    Case("snap with comments", "# Directed graph: x.txt\n# Nodes: 4 Edges: 4\n# FromNodeId\tToNodeId\n"
         "0\t1\n1\t2\n2\t0\n2\t3\n", graph=(4, 4, 1), compare=("nx", "#")),
    Case("snap gzip", gzip.compress(b"# Nodes: 4\n0\t1\n1\t2\n2\t0\n2\t3\n", mtime=0), graph=(4, 4, 1)),
    Case("csv header over words", "source,target\nalice,bob\nbob,carol\ncarol,alice\n", graph=(3, 3, 1),
         compare=("csv", ",")),
    Case("csv header over numbers", "source,target\n1,2\n2,3\n3,1\n3,4\n", graph=(4, 4, 1),
         compare=("csv", ",")),
    Case("tsv header over words", "from\tto\nalice\tbob\nbob\tcarol\ncarol\talice\n", graph=(3, 3, 1),
         compare=("csv", "\t")),
    Case("tsv header over numbers", "node1\tnode2\n10\t20\n20\t30\n30\t10\n", graph=(3, 3, 1),
         compare=("csv", "\t")),
    Case("gephi export", "Source,Target,Type,Id,Label,timeset,Weight\n1,2,Undirected,0,,,1.0\n"
         "2,3,Undirected,1,,,1.0\n3,1,Undirected,2,,,2.0\n3,4,Undirected,3,,,1.0\n", graph=(4, 4, 1),
         compare=("csv", ",")),
    Case("konect with percent comments", "% sym unweighted\n% 4 4 4\n1 2\n2 3\n3 1\n3 4\n", graph=(4, 4, 1),
         compare=("nx", "%")),
    Case("matrix market symmetric", "%%MatrixMarket matrix coordinate pattern symmetric\n% c\n4 4 4\n"
         "2 1\n3 1\n3 2\n4 3\n", graph=(4, 4, 1)),
    Case("matrix market general", "%%MatrixMarket matrix coordinate real general\n3 3 6\n1 2 1\n2 1 1\n"
         "2 3 1\n3 2 1\n1 3 1\n3 1 1\n", graph=(3, 3, 1)),
    Case("crlf line ends", "1 2\r\n2 3\r\n3 1\r\n", graph=(3, 3, 1), compare=("nx", "#")),
    Case("repeats and loops", "1 2\n2 1\n1 2\n3 3\n2 3\n3 1\n", graph=(3, 3, 1), compare=("nx", "#")),
    Case("ten digit and 2^64 labels", "9999999999 1234567890\n1234567890 18446744073709551615\n"
         "18446744073709551615 9999999999\n", graph=(3, 3, 1), compare=("nx", "#")),

    # Labels with blanks, quotes and empty fields under a delimited header.
    Case("csv labels with blanks", "source,target\n" + TRIANGLE_CSV, graph=(3, 3, 1), compare=("csv", ",")),
    Case("tsv labels with blanks", "author1\tauthor2\n" + TRIANGLE_CSV.replace(",", "\t"), graph=(3, 3, 1),
         compare=("csv", "\t")),
    Case("csv without header, labels with blanks", TRIANGLE_CSV, graph=(3, 3, 1), compare=("csv", ","),
         header=False),
    Case("quoted fields with commas", '"Smith, Alice","Jones, Bob"\n"Jones, Bob","Lee, Ann"\n'
         '"Lee, Ann","Smith, Alice"\n', graph=(3, 3, 1), compare=("csv", ","), header=False),
    Case("doubled quotes", 'source,target\n"The ""Rock""",x\nx,y\ny,"The ""Rock"""\n', graph=(3, 3, 1),
         compare=("csv", ",")),
    Case("blanks around fields trimmed", "source , target\n Alice Smith , Bob Jones \n"
         '"Bob Jones" ,Carol White\nCarol White,  Alice Smith\n', graph=(3, 3, 1), compare=("csv", ",")),
    Case("empty label field skipped", "source,target,weight\ncarol,,3\na,b,1\nb,c,1\nc,a,1\n",
         graph=(3, 3, 1), warning="line 2 was skipped: its target field is empty, its source 'carol'",
         compare=("csv", ",")),
    Case("empty fields counted", "source,target\n,x\na,b\nb,\nb,c\nc,a\n", graph=(3, 3, 1),
         warning="line 2 was skipped: its source field is empty, its target 'x' (2 such lines in all)",
         compare=("csv", ",")),
    Case("spreadsheet empty rows", "source,target\na,b\n,,\n, ,\nb,c\nc,a\n", graph=(3, 3, 1),
         compare=("csv", ",")),
    Case("hashtags under a comma header", "source,target\n#python,#datascience\n#datascience,#ml\n"
         "#ml,#python\n#ml,#ai\n#ai,#python\n", graph=(4, 5, 2), compare=("csv", ",")),
    Case("comment with one field after a csv header", "source,target\na,b\n# half way\nb,c\nc,a\n",
         graph=(3, 3, 1), warning="line 3 '# half way' was skipped as a comment, though edges came before it;"
         " it has one field"),
    Case("comment after the first edge", "a b\nb c\n#c #d\nc a\n%x y\n", graph=(3, 3, 1),
         warning="line 3 '#c #d' was skipped as a comment, though edges came before it (2 such lines in all);"
         " a label may start with '#' or '%' under a header line whose fields are separated by commas, tabs or"
         " semicolons"),
    Case("semicolon header", "source;target\nAlice Smith;Bob Jones\nBob Jones;Carol White\n"
         "Carol White;Alice Smith\n", graph=(3, 3, 1), compare=("csv", ";")),
    Case("quoted header", '"Source","Target"\n"a","b"\n"b","c"\n"c","a"\n', graph=(3, 3, 1),
         compare=("csv", ",")),

    # Byte-order marks, line ends, banners, look-alikes.
    Case("utf-8 byte-order mark", b"\xef\xbb\xbf1 2\n2 3\n3 1\n", graph=(3, 3, 1), compare=("nx", "#")),
    Case("byte-order mark before a header", b"\xef\xbb\xbfsource,target\na,b\nb,c\nc,a\n", graph=(3, 3, 1),
         compare=("csv", ",")),
    Case("byte-order mark before a comment", b"\xef\xbb\xbf# c\n1 2\n2 3\n3 1\n", graph=(3, 3, 1),
         compare=("nx", "#")),
    Case("cr-only line ends", "# c\r1 2\r2 3\r3 1\r", graph=(3, 3, 1)),
    Case("lowercase matrix market banner", "%%matrixmarket matrix coordinate pattern symmetric\n3 3 3\n"
         "2 1\n3 1\n3 2\n", graph=(3, 3, 1)),
    Case("labels starting BZh", "BZh1 BZh2\nBZh2 BZh3\nBZh3 BZh1\n", graph=(3, 3, 1), compare=("nx", "#")),
    Case("indexed format, quiet", "4 2\n0 1\n1 2\n", graph=(4, 2, 0), options=["-q"],
         warning="line 1 '4 2' was read as the node and edge counts of a graph already in the indexed format,"
         " whose indices are kept; if it is an edge, give --no-header"),
    Case("indexed format read as an edge list", "4 2\n0 1\n1 2\n", graph=(4, 3, 0), options=["--no-header"],
         compare=("nx", "#")),
    Case("counts with a comment after them", "2 1\n# c\n0 1\n", graph=(3, 2, 0),
         warning="line 2 '# c' was skipped as a comment, though edges came before it; a label may start with '#'"
         " or '%' under a header line whose fields are separated by commas, tabs or semicolons",
         compare=("nx", "#")),
    Case("empty, quiet", "", graph=(0, 0, 0), options=["-q"], warning="the input is empty"),
    Case("comments only", "# a\n% b\n\n", graph=(0, 0, 0),
         warning="the input has no edge lines, only comments and blank lines (3 lines)"),

    # Refused, with the line where one is at fault.
    Case("semicolons without a header", "1;2\n2;3\n",
         error="line 1: expected two node labels, found one ('1;2'); semicolons separate fields only under a"
         " header line such as 'source;target'"),
    Case("csv line with one field", "source,target\na,b\nc\n",
         error="line 3: expected two node labels, found one; fields are separated by commas, as on line 1"),
    Case("tsv header over blank-separated lines", "FromNodeId\tToNodeId\n1 2\n",
         error="line 2: expected two node labels, found one; fields are separated by tabs, as on line 1"),
    Case("quote not closed", 'source,target\n"a,b\nc,d\n',
         error="line 2: a quoted field is not closed by the end of the line; labels with line breaks are not"
         " read"),
    Case("utf-16", b"\xff\xfe" + "1 2\n2 3\n3 1".encode("utf-16-le"),
         error="the input is UTF-16 text; convert it first: iconv -f UTF-16 -t UTF-8 FILE | borvelin-index"),
    Case("utf-16 big-endian", b"\xfe\xff" + "1 2\n".encode("utf-16-be"),
         error="the input is UTF-16 text; convert it first: iconv -f UTF-16 -t UTF-8 FILE | borvelin-index"),
    Case("bzip2", bz2.compress(b"1 2\n"),
         error="the input is bzip2-compressed; decompress it first: bzip2 -dc FILE | borvelin-index"),
    Case("line beyond the limit", gzip.compress(b"1 2\n" + b"x" * (17 << 20), mtime=0),
         error="line 2: longer than 16777216 bytes, which no edge list needs; is it a text file?"),
]


def peer_graph(case):
    """The labelled graph a peer reads from the case's text, loops left out."""
    text = case.data.decode("utf-8-sig")
    kind, how = case.compare
    graph = nx.Graph()
    if kind == "csv":
        rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=how, skipinitialspace=True))
        # The converter judges the first line; the peer is told.
        for row in rows[1 if case.header else 0:]:
            fields = [field.strip(" \t" if how != "\t" else " ") for field in row]
            if len(fields) >= 2 and fields[0] and fields[1]:
                graph.add_edge(fields[0], fields[1])
    else:
        graph = nx.parse_edgelist(text.splitlines(), comments=how, delimiter=None, nodetype=str, data=False)
    graph.remove_edges_from(list(nx.selfloop_edges(graph)))
    return graph


def converted_graph(output, map_text):
    """The converter's graph with its labels back, from the output and the map."""
    lines = output.splitlines()
    map_lines = map_text.split("\n")
    assert map_lines[0].startswith("# borvelin-index label map: "), map_lines[0]
    assert map_lines[-1] == "", "the map ends without a line end"
    escapes = {"\\t": "\t", "\\n": "\n", "\\r": "\r", "\\\\": "\\"}
    labels = {}
    for line in map_lines[1:-1]:
        index, label = line.split("\t", 1)
        labels[int(index)] = re.sub(r"\\[tnr\\]", lambda m: escapes[m.group(0)], label)
    nodes, edges = map(int, lines[0].split())
    graph = nx.Graph()
    graph.add_nodes_from(labels[i] for i in range(nodes))
    for line in lines[1:1 + edges]:
        s, t = map(int, line.split())
        graph.add_edge(labels[s], labels[t])
    return graph, nodes, edges


class Shapes(unittest.TestCase):
    def test_shapes(self):
        with tempfile.TemporaryDirectory() as directory:
            for case in CASES:
                with self.subTest(case.name):
                    self.check(case, directory)

    def check(self, case, directory):
        path = os.path.join(directory, "input")
        map_path = os.path.join(directory, "map")
        with open(path, "wb") as f:
            f.write(case.data)
        if os.path.exists(map_path):
            os.remove(map_path)
        run = subprocess.run([BINARY, "-m", map_path] + case.options, input=case.data, capture_output=True)
        err = run.stderr.decode("utf-8", "replace")
        if case.error is not None:
            self.assertEqual((run.returncode, run.stdout, err), (1, b"", "borvelin-index: " + case.error + "\n"))
            self.assertFalse(os.path.exists(map_path), "a map file after an error")
            # From a file, the message names it.
            named = subprocess.run([BINARY, path], capture_output=True).stderr.decode("utf-8", "replace")
            self.assertEqual(named, "borvelin-index: " + path + ": " + case.error.replace("FILE", path) + "\n")
            return
        self.assertEqual(run.returncode, 0, err)
        output = run.stdout.decode()
        with open(map_path, newline="") as f:
            graph, nodes, edges = converted_graph(output, f.read())
        triangles = sum(nx.triangles(graph).values()) // 3
        self.assertEqual((nodes, edges, triangles), case.graph, err)
        if case.warning is not None:
            self.assertIn("borvelin-index: warning: " + case.warning, err.splitlines())
        else:
            self.assertNotIn("warning", err)
        if case.compare is not None:
            peer = peer_graph(case)
            self.assertEqual(sorted(graph.nodes), sorted(peer.nodes))
            self.assertEqual(sorted(map(sorted, graph.edges)), sorted(map(sorted, peer.edges)))


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=1)
