"""A loopback HTTP server for the language tests and the benchmark.

Binds 127.0.0.1 on a free port and prints "[PORT DEAD-PORT]" (a Kel block:
the server's port, then a port that was free a moment ago and that nothing
listens on), then serves in a child process of its own, so that the caller
gets its answer at once. The child ends on GET /quit, or when the process
that started the server is gone. With --everywhere it listens on every
address of the machine, IPv4 and IPv6, and the block ends with one of the
machine's own addresses that is not a loopback one (a string), or none.

A request that names a whole URL, as one sent to a proxy does, gets
"proxied URL" whatever its route.

Routes (any method):
  /echo             the request as a Kel block: method, path, headers, body
  /status/CODE/TEXT that status with TEXT as the body
  /redirect/N       N redirects, then /echo (with 303 keep the method: 307)
  /loop             redirects to itself
  /dup              two Set-Cookie headers, and one X-One
  /crlf             a byte-order mark and CR LF lines
  /binary           the bytes 0 to 255
  /latin1           bytes that are not UTF-8
  /header-text      X-Latin "café" in Latin-1 bytes, X-Utf8 "café" in UTF-8
  /bytes/N          N bytes of "x"
  /coded/CODINGS/T  T sent with Transfer-Encoding "CODINGS, chunked", each
                    coding of the comma-separated CODINGS applied in turn
  /long-header      a header line of one mebibyte
  /two-lengths      Content-Length 2, then Content-Length 3, and "okk"
  /to/CODE/URL      a CODE redirect to URL (URL-decoded)
  /recovers/NAME    first a 500 with a JSON error, then 200 with JSON data
  /slow             says nothing for 30 seconds
  /short            states 100 bytes and sends 10
  /bad-status       an answer whose first line is not a status line
  /big-headers      400 KB of headers
  /smuggle          a short body followed by a second, unasked response
  /typed/T/S/TEXT   TEXT (URL-decoded) with the content type T/S
  /file/NAME        the bytes of tests/kel/NAME, typed by its suffix
  /counter          how many times /counter was asked, counting this one
  /keep/NAME        keeps the request's body and content type under NAME
  /kept/NAME        what /keep/NAME kept, with its content type
  /quit             ends the server
"""
import gzip
import mimetypes
import os
import socket
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

HERE = os.path.dirname(os.path.abspath(__file__))


def kel_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('^"')
        elif ch == '^':
            out.append('^^')
        elif ch == '\n':
            out.append('^/')
        elif code < 0x20 or code == 0x7F:
            out.append('^(%02X)' % code)
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    # The head and the body go out in two writes: without this a client
    # that keeps the connection waits for its own delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        if name.startswith('do_'):
            return self.answer
        raise AttributeError(name)

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def raw(self, data, close=True):
        self.wfile.write(data)
        self.wfile.flush()
        if close:
            self.close_connection = True

    def request_body(self):
        length = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(length) if length else b''

    def answer(self):
        body = self.request_body()
        parts = self.path.split('/')[1:]
        route = parts[0] if parts else ''
        if self.path.startswith('http://'):
            self.send(200, b'proxied ' + self.path.encode())
        elif route == 'echo':
            headers = ' '.join(kel_string(n) + ' ' + kel_string(v) for n, v in self.headers.items())
            text = '[method %s path %s headers [%s] body #{%s}]' % (
                kel_string(self.command), kel_string(self.path), headers, body.hex().upper())
            self.send(200, text.encode(), [('Content-Type', 'text/plain')])
        elif route == 'status':
            self.send(int(parts[1]), '/'.join(parts[2:]).encode())
        elif route == 'redirect':
            n = int(parts[1])
            code = int(parts[2]) if len(parts) > 2 else 302
            target = '/echo' if n <= 1 else '/redirect/%d/%d' % (n - 1, code)
            self.send(code, b'moved', [('Location', target), ('X-Hop', str(n))])
        elif route == 'loop':
            self.send(302, b'', [('Location', '/loop')])
        elif route == 'dup':
            self.send(200, b'ok', [('Set-Cookie', 'a=1'), ('X-One', 'one'), ('set-cookie', 'b=2')])
        elif route == 'crlf':
            self.send(200, b'\xef\xbb\xbfa\r\nb\r\n')
        elif route == 'binary':
            self.send(200, bytes(range(256)), [('Content-Type', 'application/octet-stream')])
        elif route == 'latin1':
            self.send(200, b'caf\xe9')
        elif route == 'header-text':
            # send_header writes each character as one Latin-1 byte.
            self.send(200, b'ok', [('X-Latin', 'caf\xe9'), ('X-Utf8', 'caf\xe9'.encode().decode('latin-1'))])
        elif route == 'bytes':
            self.send(200, b'x' * int(parts[1]))
        elif route == 'coded':
            data = unquote('/'.join(parts[2:])).encode()
            codings = parts[1].split(',')
            for coding in codings:
                data = gzip.compress(data) if coding == 'gzip' else zlib.compress(data)
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: %s, chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n'
                     % (', '.join(codings).encode(), len(data), data), close=False)
        elif route == 'long-header':
            self.raw(b'HTTP/1.1 200 OK\r\nX-Long: ' + b'v' * (1 << 20) + b'\r\nContent-Length: 2\r\n\r\nok')
        elif route == 'two-lengths':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nokk')
        elif route == 'to':
            self.send(int(parts[1]), b'moved', [('Location', unquote('/'.join(parts[2:])))])
        elif route == 'recovers':
            with self.server.lock:
                asked = self.server.asked.get(parts[1], 0)
                self.server.asked[parts[1]] = asked + 1
            if asked:
                self.send(200, b'{"data": 1}', [('Content-Type', 'application/json')])
            else:
                self.send(500, b'{"error": "temporarily down"}', [('Content-Type', 'application/json')])
        elif route == 'slow':
            time.sleep(30)
            self.close_connection = True
        elif route == 'short':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789')
        elif route == 'bad-status':
            self.raw(b'NOT HTTP AT ALL\r\nX: y\r\n\r\nbody')
        elif route == 'big-headers':
            lines = b''.join(b'X-Big-%d: %s\r\n' % (i, b'v' * 200) for i in range(2000))
            self.raw(b'HTTP/1.1 200 OK\r\n' + lines + b'Content-Length: 2\r\n\r\nok')
        elif route == 'smuggle':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok'
                     b'HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\ninjected', close=False)
        elif route == 'typed':
            self.send(200, unquote('/'.join(parts[3:])).encode(), [('Content-Type', parts[1] + '/' + parts[2])])
        elif route == 'file':
            name = os.path.basename(parts[1])
            with open(os.path.join(HERE, '..', name), 'rb') as f:
                body = f.read()
            self.send(200, body, [('Content-Type', mimetypes.guess_type(name)[0] or 'application/octet-stream')])
        elif route == 'counter':
            with self.server.lock:
                self.server.count += 1
                count = self.server.count
            self.send(200, str(count).encode())
        elif route == 'keep':
            with self.server.lock:
                self.server.kept[parts[1]] = (self.headers.get('Content-Type', ''), body)
            self.send(200, b'kept')
        elif route == 'kept':
            with self.server.lock:
                media, kept = self.server.kept[parts[1]]
            self.send(200, kept, [('Content-Type', media)])
        elif route == 'quit':
            self.send(200, b'bye')
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            self.send(404, b'no such route')


def watch(pid, server):
    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except OSError:
            server.shutdown()
            return


class EverywhereServer(ThreadingHTTPServer):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def own_address():
    """An IPv4 address of this machine that is not a loopback one, as a Kel
    string, or none: the one a datagram to a private network would leave
    from (nothing is sent)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(('10.255.255.255', 9))
        address = probe.getsockname()[0]
    except OSError:
        return 'none'
    finally:
        probe.close()
    return 'none' if address.startswith('127.') else '"%s"' % address


def main():
    everywhere = '--everywhere' in sys.argv[1:]
    if everywhere:
        server = EverywhereServer(('::', 0), Handler)
    else:
        server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    server.lock = threading.Lock()
    server.count = 0
    server.kept = {}
    server.asked = {}
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    dead_port = probe.getsockname()[1]
    probe.close()
    starter = os.getppid()
    own = ' ' + own_address() if everywhere else ''
    sys.stdout.write('[%d %d%s]\n' % (server.server_address[1], dead_port, own))
    sys.stdout.flush()
    if os.fork():
        os._exit(0)
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    threading.Thread(target=watch, args=(starter, server), daemon=True).start()
    server.serve_forever()


if __name__ == '__main__':
    main()
