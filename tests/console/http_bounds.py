"""HTTP against servers that misbehave, where a script alone cannot tell
what happened: how long the program waits, how much memory it takes, and
what reaches a server.

- A name server that never answers (a local UDP socket that reads and
  never replies, named by a resolver file in a private mount namespace):
  Ctrl-C while the name resolves ends the read at once, ten times over;
  with a time-out of 2 seconds the read fails within 3, naming the cause.
- A transfer coded gzip in gzip, 13 kB sent that decode to 8 GiB (and a
  single gzip of 8 MB to the same): the read fails with no-connect naming
  the body's limit, within 5 seconds of the program's CPU and a small part
  of the limit in memory; Ctrl-C at random moments of reads of it, over and
  over, is heard within half a second of the program's CPU.
- A redirect from https to http (the test's own certificate made the only
  trusted one in a private mount namespace): the http server gets none of
  the headers the script set, the https server had them all.

The parts that need a private mount namespace (unshare, a bind mount) are
skipped with a message where the machine does not allow them. Times that
wait on nothing but the program are judged on its CPU clock, those that
wait on a time-out or a wake on the wall clock with a margin, so that a busy
machine does not fail them.

Usage: http_bounds.py KEL [--sanitized]
"""
import gzip
import http.server
import os
import random
import re
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import Gathered  # noqa: E402
from verdicts import check, conclude  # noqa: E402

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
CPU_LIMIT = 5.0 if SANITIZED else 0.5  # CPU seconds from SIGINT to the halt
# Wall seconds from SIGINT to the halt of a program that waits: a wake, not
# work, so a busy machine delays it little; the fault waited for the lookup
# (30 seconds here).
WAKE_LIMIT = 2.0
HANG = 60  # wall seconds after which a run that should have ended is stopped
GiB = 1 << 30

class Run(Gathered):
    """The program on [script] in [work] (see Gathered); [mounts] (file,
    over) bound in a private mount namespace first."""

    def __init__(self, work, script, mounts=(), env=None):
        command = [KEL, script]
        if mounts:
            binds = " && ".join(f"mount --bind '{a}' '{b}'" for a, b in mounts)
            command = ["unshare", "-m", "sh", "-c", f'{binds} && exec "$0" "$@"'] + command
        super().__init__(command, work, env={"KEL_HALT_TRACE": "1", **(env or {})},
                         preexec=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def end(self):
        """Waits for the program's end: its status, CPU seconds and largest
        resident size in bytes."""
        deadline = time.monotonic() + HANG
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self.proc.kill()
                pid, status, usage = os.wait4(self.proc.pid, 0)
                status = None
                break
            time.sleep(0.002)
        self.proc.returncode = os.waitstatus_to_exitcode(status) if status is not None else "hung"
        self.gathered()
        return self.proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024

    def halt_trace(self):
        """The wall and CPU seconds from Ctrl-C to the halt, as the program
        traced them, or None when no halt was traced."""
        m = re.search(r"halt-trace (\d+) (\d+)", self.text())
        return (int(m.group(1)) / 1e6, int(m.group(2)) / 1e6) if m else None


def namespaces_allowed(work):
    """Whether a file can be bound over another in a private mount
    namespace here."""
    probe = os.path.join(work, "probe")
    open(probe, "w").close()
    try:
        return subprocess.run(["unshare", "-m", "sh", "-c", f"mount --bind '{probe}' /etc/hostname"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def serve(handler_class, context=None):
    """An HTTP server on a free loopback port, in a thread: its port."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def write_script(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("Kel []\n" + text)
    return path


# ---- a name server that never answers ----

def silent_name_server():
    """A UDP socket on port 53 of a loopback address of its own that reads
    queries and never answers: the socket and its address, or None where
    the port cannot be had."""
    for _ in range(20):
        address = "127.%d.%d.%d" % (random.randrange(1, 255), random.randrange(1, 255), random.randrange(2, 255))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((address, 53))
            return s, address
        except OSError:
            s.close()
    return None


def queries(server):
    """How many queries [server] has read so far, counted as they come."""
    count = [0]

    def drain():
        while True:
            try:
                server.recvfrom(4096)
            except OSError:
                return
            count[0] += 1

    threading.Thread(target=drain, daemon=True).start()
    return count


def lookups(work):
    name_server = silent_name_server()
    if not name_server:
        print("skipped: no port 53 on a loopback address for a name server")
        return
    server, address = name_server
    asked = queries(server)
    resolver = os.path.join(work, "resolv.conf")
    with open(resolver, "w") as f:
        f.write(f"nameserver {address}\noptions timeout:30 attempts:1\n")
    mounts = [(resolver, "/etc/resolv.conf")]
    script = write_script(work, "lookup.kel", """
began: now/precise
print mold try [read http://slow-dns-name.test/]
print ["took" to float! difference now/precise began]
print "ran on"
""")
    for attempt in range(10):
        what = f"Ctrl-C while a name resolves ({attempt + 1})"
        before = asked[0]
        run = Run(work, script, mounts)
        trace = halted(what, run, lambda: asked[0] > before, 0.2)
        check(what + ": heard late", trace and trace[0] <= WAKE_LIMIT, f"{trace} {run.text()!r}")
    # The time-out covers the lookup: the read fails 2 seconds after it began
    # (the fault waited out the lookup, 30 seconds here).
    what = "a lookup that outlasts the time-out"
    run = Run(work, script, mounts, {"KEL_HTTP_TIMEOUT": "2"})
    status, _, _ = run.end()
    took = re.search(r"took ([0-9.]+)", run.text())
    check(what + ": fails in time", took and float(took.group(1)) <= (10.0 if SANITIZED else 3.0), run.text())
    check(what + ": names the cause", status == 0 and "no-connect" in run.text() and "timed out" in run.text()
          and "ran on" in run.text(), run.text())
    server.close()


def halted(what, run, started, delay):
    """Sends Ctrl-C to [run] at a random moment up to [delay] seconds after
    [started] comes true, and checks that the script ended there, halted:
    the seconds from the signal to the halt that the program traced (wall,
    CPU), or None."""
    if not wait_until(started):
        check(what + ": never started", False, run.text())
        run.proc.kill()
        run.end()
        return None
    time.sleep(random.uniform(0, delay))
    run.proc.send_signal(signal.SIGINT)
    status, _, _ = run.end()
    check(what + ": status", status == 130, f"{status} {run.text()!r}")
    check(what + ": the halt is told", "(halted)" in run.text() and "ran on" not in run.text(), run.text())
    return run.halt_trace()


def wait_until(test):
    deadline = time.monotonic() + HANG
    while not test():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


# ---- a compressed transfer that decodes past the limit ----

def zeros_gzip(size):
    """A gzip stream of [size] zero bytes (a multiple of 16 MiB), made in a
    moment: after a full flush the compressor starts afresh, so each 16 MiB
    after the first packs to the same bytes. Its checksum is left zero: a
    reader held to a limit below [size] never gets that far."""
    piece_bytes = 16 << 20
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(piece_bytes)
    head = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    piece = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    tail = c.flush()
    stream = head + piece * (size // piece_bytes - 1) + tail
    return stream[:-8] + (0).to_bytes(4, "little") + (size % (1 << 32)).to_bytes(4, "little")


def chunked(data):
    return b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + 8192]), data[i:i + 8192])
                    for i in range(0, len(data), 8192)) + b"0\r\n\r\n"


def coded_server(answers):
    """A server that answers GET /NAME with the raw bytes answers[NAME]:
    its port, and a count of the requests it has read."""
    asked = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            asked[0] += 1
            try:
                self.wfile.write(answers[self.path.strip("/")])
            except OSError:
                pass
            self.close_connection = True

    return serve(Handler), asked


def compressed_transfers(work):
    inner = zeros_gzip(8 * GiB)
    outer = gzip.compress(inner)
    answers = {
        "double": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, gzip, chunked\r\n\r\n" + chunked(outer),
        "single": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + inner,
    }
    port, asked = coded_server(answers)
    for name in answers:
        what = f"a transfer coded {name} gzip of 8 GiB"
        script = write_script(work, "coded.kel", f"""
e: try [read http://127.0.0.1:{port}/{name}]
print mold either error? e [reduce [e/id e/arg2]] ["read"]
""")
        run = Run(work, script)
        status, cpu, rss = run.end()
        check(what + ": fails naming the limit", status == 0 and "no-connect" in run.text()
              and "response body larger than the limit of" in run.text(), f"{status} {run.text()!r}")
        check(what + ": takes long", cpu <= 5.0 * (5 if SANITIZED else 1), f"{cpu:.2f} s of CPU")
        check(what + ": takes memory", rss < GiB, f"{rss >> 20} MiB")
    # Ctrl-C at random moments of reads over and over: whether the transfer,
    # the decoding or the error's making runs, the halt comes at once.
    script = write_script(work, "coded_loop.kel", f"""
forever [foreach name ["double" "single"] [try [read to url! rejoin [http://127.0.0.1:{port}/ name]]]]
""")
    for attempt in range(10):
        what = f"Ctrl-C during reads of coded transfers ({attempt + 1})"
        before = asked[0]
        run = Run(work, script)
        trace = halted(what, run, lambda: asked[0] > before, 1.0)
        check(what + ": heard late", trace and trace[1] <= CPU_LIMIT, f"{trace} {run.text()!r}")


# ---- a redirect from https to http ----

def certificate(work):
    """A certificate for 127.0.0.1 and its key, made by openssl, or None."""
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    try:
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                               "-addext", "subjectAltName=IP:127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return None
    return (cert, key) if made.returncode == 0 else None


def recording_server(seen, context=None, location=None):
    """A server that keeps the headers of each request in [seen] and
    answers with a redirect to [location], or with "ok"."""

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            seen.append(dict(self.headers.items()))
            if location:
                self.send_response(302)
                self.send_header("Location", location)
            else:
                self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

    return serve(Handler, context)


def trust_only(work, cert):
    """The bind mounts that make [cert] the only certificate trusted, in
    the system's folder of them and its bundle, or None when the system
    has no folder of them."""
    paths = ssl.get_default_verify_paths()
    if not paths.capath or not os.path.isdir(paths.capath):
        return None
    folder = os.path.join(work, "trusted")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(cert, os.path.join(folder, "ca-certificates.crt"))
    subject = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cert], capture_output=True, text=True)
    shutil.copy(cert, os.path.join(folder, subject.stdout.strip() + ".0"))
    capath = os.path.realpath(paths.capath)
    mounts = [(folder, capath)]
    if paths.cafile and os.path.isfile(paths.cafile) and not os.path.realpath(paths.cafile).startswith(capath + "/"):
        mounts.append((cert, os.path.realpath(paths.cafile)))
    return mounts


def redirect_to_http(work):
    made = certificate(work)
    mounts = made and trust_only(work, made[0])
    if not mounts:
        print("skipped: no openssl to make a certificate, or no folder of trusted ones to stand in for")
        return
    cert, key = made
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    plain_seen, tls_seen = [], []
    plain = recording_server(plain_seen)
    tls = recording_server(tls_seen, context, f"http://127.0.0.1:{plain}/after")
    script = write_script(work, "downgrade.kel", f"""
print write https://127.0.0.1:{tls}/before [get [X-Api-Key: "key-1" Authorization: "Bearer t-2" Cookie: "c=3"]]
""")
    run = Run(work, script, mounts)
    status, _, _ = run.end()
    what = "a redirect from https to http"
    check(what + ": followed", status == 0 and "ok" in run.text(), f"{status} {run.text()!r}")
    check(what + ": the https server had the headers", tls_seen and tls_seen[0].get("X-Api-Key") == "key-1",
          repr(tls_seen))
    sent = [name for headers in plain_seen for name in headers if name in ("X-Api-Key", "Authorization", "Cookie")]
    check(what + ": a header of the script reached the http server", plain_seen and not sent, repr(plain_seen))


def main():
    with tempfile.TemporaryDirectory() as work:
        if namespaces_allowed(work):
            lookups(work)
        else:
            print("skipped: no private mount namespace here, so no name server or certificate of the test's own")
        compressed_transfers(work)
        if namespaces_allowed(work):
            redirect_to_http(work)
    conclude("ok")


if __name__ == "__main__":
    main()
