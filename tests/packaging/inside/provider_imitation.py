# A provider imitated on 127.0.0.1: every request gets the same recorded answer (status line,
# headers and body as the provider documents them), and its request line is logged.
# usage: provider_imitation.py PORT ANSWER_FILE LOG
import socketserver
import sys

PORT = int(sys.argv[1])
ANSWER = open(sys.argv[2], "rb").read()
LOG = sys.argv[3]


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline(65536).decode("latin-1").strip()
        while self.rfile.readline(65536) not in (b"\r\n", b"\n", b""):
            pass
        with open(LOG, "a") as log:
            log.write(request + "\n")
        self.wfile.write(ANSWER)


socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer(("127.0.0.1", PORT), Handler).serve_forever()
