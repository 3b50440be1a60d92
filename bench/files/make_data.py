# Writes PATH with about BYTES of text lines ("line N: the quick brown fox
# ..."), some with a non-ASCII letter, CR LF and LF endings mixed: the same
# text for the same size.
import sys


def write_lines(path, size):
    with open(path, "w", encoding="utf-8", newline="") as f:
        n = 0
        written = 0
        while written < size:
            line = "line %d: the quick brown fox jumps over the lazy dog %s" % (n, "é" if n % 7 == 0 else "e")
            line += "\r\n" if n % 5 == 0 else "\n"
            f.write(line)
            written += len(line.encode())
            n += 1


write_lines(sys.argv[1], int(sys.argv[2]))
