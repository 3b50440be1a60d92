# 1,000 sequential GETs of a 1 KB body from a loopback server.
import os
import urllib.request


def run(n):
    url = 'http://127.0.0.1:%s/bytes/1024' % os.environ['KEL_BENCH_PORT']
    for _ in range(n):
        with urllib.request.urlopen(url) as reply:
            reply.read().decode()


run(1000)
