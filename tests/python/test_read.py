"""borvelin.read: graph files through the compiled reader, text or binary."""

import math
import random
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import borvelin

KARATE = Path(__file__).resolve().parents[2] / "examples" / "karate.txt"


def text_file(path, nodes, edges):
    path.write_text("%d %d\n" % (nodes, len(edges)) + "".join("%d %d\n" % e for e in edges))
    return path


def binary_file(path, nodes, edges):
    """The binary edge file: magic, version 1, flags 0, counts, pairs."""
    header = b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, nodes, len(edges))
    path.write_bytes(header + b"".join(struct.pack("<II", u, v) for u, v in edges))
    return path


def same(a, b):
    def figures(r):
        return (list(r.degree), list(r.triangles), r.total_triangles, r.triples,
                [x if not math.isnan(x) else "nan" for x in [r.transitivity, r.average_clustering, *r.clustering]])
    return figures(a) == figures(b)


def random_graph(seed, nodes, edges):
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        u, v = rng.randrange(nodes), rng.randrange(nodes)
        if u != v and (v, u) not in pairs:
            pairs.add((u, v))
    return sorted(pairs)


@pytest.mark.parametrize("nodes,edges", [
    (0, []),
    (5, []),  # isolated nodes only
    (4, [(0, 1), (1, 2), (2, 0), (0, 3)]),
    (60, random_graph(1, 60, 400)),
    (3000, random_graph(2, 3000, 20000)),  # large enough for several pieces per thread
], ids=["empty", "isolated", "pendant", "random60", "random3000"])
def test_text_and_binary_files_give_what_from_edges_gives(tmp_path, nodes, edges):
    expected = borvelin.from_edges(edges, nodes)
    for path in (text_file(tmp_path / "g.txt", nodes, edges), binary_file(tmp_path / "g.bvg", nodes, edges)):
        for threads in (1, 2, 8):
            assert same(borvelin.read(path, threads=threads), expected), (path.name, threads)
        assert same(borvelin.read(str(path)), expected)


def test_karate_club_from_the_example_file():
    r = borvelin.read(KARATE, threads=2)
    assert (r.total_triangles, r.triples) == (45, 528)
    assert abs(r.average_clustering - 0.5879306) < 1e-6


BAD_FILES = [
    # name, bytes, the reader's message
    ("short", b"4 4\n0 1\n1 2\n", "EOF read error"),
    ("out_of_range", b"3 1\n0 7\n", "read error 7"),
    ("loop", b"4 1\n1 1\n", "multi edge occurence"),
    ("repeat_reversed", b"4 2\n0 1\n1 0\n", "multi edge occurence"),
    ("binary_truncated", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 2) + struct.pack("<II", 0, 1),
     "binary edge file truncated: shorter than its header says"),
    ("binary_trailing", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 1) + struct.pack("<II", 0, 1) + b"x",
     "binary edge file with trailing bytes after its edges"),
    ("binary_flags", b"BORVEDGE" + struct.pack("<IIQQ", 1, 1, 4, 0), "binary edge file with unknown flags"),
    ("binary_repeat", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 2) + struct.pack("<IIII", 0, 1, 1, 0),
     "multi edge occurence"),
]


@pytest.mark.parametrize("name,data,message", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_a_bad_file_raises_value_error_with_the_readers_message(tmp_path, name, data, message):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(ValueError) as raised:
        borvelin.read(path)
    assert str(raised.value) == message
    # The failure leaves nothing behind: the next read works.
    assert borvelin.read(KARATE).total_triangles == 45


def test_a_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        borvelin.read(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        borvelin.read(tmp_path)


# Ctrl-C during a read: a SIGINT from a timer into a read that takes many
# seconds (a large text file on one thread), one that waits on a FIFO whose
# writer has written a little and stalls, and one on a FIFO no writer has
# opened.  Each raises KeyboardInterrupt within about a second, none fires
# late (in the except block, during the sleep there), and the next reads are
# right.  Run in a child interpreter, whose SIGINT handler is Python's own.
INTERRUPTED_READS = """
import os, signal, sys, threading, time
import borvelin

large, fifo, karate = sys.argv[1:4]

def interrupted_after(call, delay):
    sent = []
    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(delay, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        after = time.monotonic() - sent[0]
        time.sleep(0.5)
        return "interrupted" if after < 1.5 else "late: %.1f s" % after
    except Exception as error:
        return "finished first: %r" % error
    finally:
        timer.cancel()
    return "finished first"

print("large file", interrupted_after(lambda: borvelin.read(large, threads=1), 0.3))

os.mkfifo(fifo)
release = threading.Event()
def stalled_writer():
    with open(fifo, "wb") as f:
        f.write(b"5 3\\n0 1\\n")
        f.flush()
        release.wait()
writer = threading.Thread(target=stalled_writer)
writer.start()
print("stalled fifo", interrupted_after(lambda: borvelin.read(fifo, threads=2), 0.5))
release.set()
writer.join()

print("fifo without writer", interrupted_after(lambda: borvelin.read(fifo), 0.5))

def triangle_writer():
    with open(fifo, "wb") as f:
        f.write(b"3 3\\n0 1\\n1 2\\n2 0\\n")
writer = threading.Thread(target=triangle_writer)
writer.start()
print(borvelin.read(fifo).total_triangles, borvelin.read(karate).total_triangles)
writer.join()
"""


def test_ctrl_c_stops_a_read_soon_and_the_next_read_is_right(tmp_path):
    # 25 million copies of one edge: 350 MB, seconds of parsing on one
    # thread (the repeats are found only after the read).
    large = tmp_path / "large.txt"
    with open(large, "wb") as f:
        f.write(b"700000 25000000\n")
        for _ in range(25):
            f.write(b"123456 654321\n" * 1_000_000)
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_READS, str(large), str(tmp_path / "fifo"), str(KARATE)],
                          capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == ("large file interrupted\nstalled fifo interrupted\nfifo without writer interrupted\n"
                           "1 45\n")
