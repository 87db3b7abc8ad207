# Address-echo page (/ip) and dynamic-DNS provider (/nic/update) on 127.0.0.1 for the system
# test that boots a real systemd (inside its loopback-only network namespace).
# usage: loopback_provider.py PORT LOG
# The provider refuses, fails or pauses a host name as its first word says (see Handler).
# Every request is logged on arrival as "<path> <Authorization header or ->". While the file
# LOG.slow holds a number, each answer waits that many seconds first.
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PORT = int(sys.argv[1])
LOG = sys.argv[2]


def pause():
    try:
        with open(LOG + ".slow") as slow:
            time.sleep(float(slow.read()))
    except (OSError, ValueError):
        pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        path = self.path.split("?")[0]
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (path, self.headers.get("Authorization", "-")))
        pause()
        if path == "/ip":
            body = '<input type="hidden" name="ip" value="%s">\n' % self.client_address[0]
        elif path == "/nic/update":
            # A host name that begins with refuse, fail or pause gets that answer (see
            # pass_status.sh); any other is registered.
            host = parse_qs(urlsplit(self.path).query).get("hostname", [""])[0]
            body = "good %s\n" % self.client_address[0]
            for prefix, answer in (("refuse", "nohost"), ("fail", "badauth"), ("pause", "911")):
                if host.startswith(prefix):
                    body = answer + "\n"
        else:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
