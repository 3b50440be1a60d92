# Writes PATH with BYTES of lower-case words, twelve a line, drawn from a
# vocabulary of 50,000 made-up words by a Zipf-like law, as in prose: the
# same text for the same size.
import itertools
import random
import sys


def write_words(path, size):
    rng = random.Random(11)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(1, 10))) for _ in range(50000)]
    weights = list(itertools.accumulate(1 / (i + 1) for i in range(len(vocab))))
    with open(path, "w", encoding="utf-8") as f:
        written = 0
        while written < size:
            picks = rng.choices(vocab, cum_weights=weights, k=1200)
            text = "".join(" ".join(picks[i:i + 12]) + "\n" for i in range(0, len(picks), 12))
            text = text[:size - written]
            f.write(text)
            written += len(text)


write_words(sys.argv[1], int(sys.argv[2]))
