# A 1 MB source file read as values with ast.literal_eval, and the values
# saved and loaded with pickle.
# The source comes from BENCH_FILE, the pickle goes to BENCH_OUT; each
# operation runs five times and prints its best time in seconds.
import ast
import os
import pickle
import time


def best_of_five(action):
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def run():
    path = os.environ["BENCH_FILE"]
    out = os.environ["BENCH_OUT"]
    data = {}

    def load_text():
        with open(path, encoding="utf-8") as f:
            data["values"] = ast.literal_eval(f.read())

    def save_pickle():
        with open(out, "wb") as f:
            pickle.dump(data["values"], f)

    def load_pickle():
        with open(out, "rb") as f:
            pickle.load(f)

    print("load-text", best_of_five(load_text))
    print("save-kelbin", best_of_five(save_pickle))
    print("load-kelbin", best_of_five(load_pickle))


run()
