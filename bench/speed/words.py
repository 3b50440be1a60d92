# Word frequency over a text file: the text comes from BENCH_FILE. Prints
# the count of distinct words, the count of the most frequent one, then the
# seconds of the counting.
import os
import time


def count_words(text):
    counts = {}
    for word in text.split():
        counts[word] = counts.get(word, 0) + 1
    return counts


def main():
    with open(os.environ["BENCH_FILE"], encoding="utf-8") as f:
        text = f.read()
    t0 = time.perf_counter()
    counts = count_words(text)
    t1 = time.perf_counter()
    print(len(counts))
    print(max(counts.values()))
    print(t1 - t0)


main()
