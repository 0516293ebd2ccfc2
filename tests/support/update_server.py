#!/usr/bin/env python3
"""HTTPS server on loopback for the updater's tests, with a self-signed certificate made
at start. Serves the files of DIR/www; the query string shapes the answer:
  len=N      announce N bytes as the length (default: the file's size)
  nolength   send no length; the end of the body is the end of the connection
  stall=N    send N bytes of the body, then nothing more
  trickle=MS send the body one byte every MS milliseconds
  hold=NAME  send half the body, then wait until DIR/NAME exists
  chunks=K   send the body in K writes, a moment apart
Every request's path goes to DIR/requests.log. Prints the port on its first line."""
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
WWW = os.path.join(DIR, "www")
os.makedirs(WWW, exist_ok=True)
CERT, KEY = os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem")
subprocess.run(
    ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", KEY, "-out", CERT,
     "-days", "2", "-subj", "/CN=127.0.0.1",
     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
     "-addext", "basicConstraints=critical,CA:TRUE",
     "-addext", "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign",
     "-addext", "extendedKeyUsage=serverAuth"],
    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        with LOG_LOCK, open(os.path.join(DIR, "requests.log"), "a") as log:
            log.write(url.path + "\n")
        name = os.path.normpath(urllib.parse.unquote(url.path)).lstrip("/")
        path = os.path.join(WWW, name)
        if ".." in name.split(os.sep) or not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "nolength" in q:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", q.get("len", [str(len(body))])[0])
        self.end_headers()
        try:
            if "stall" in q:
                self.wfile.write(body[: int(q["stall"][0])])
                self.wfile.flush()
                time.sleep(3600)
            elif "trickle" in q:
                for i in range(len(body)):
                    self.wfile.write(body[i : i + 1])
                    self.wfile.flush()
                    time.sleep(int(q["trickle"][0]) / 1000)
            elif "hold" in q:
                half = len(body) // 2
                self.wfile.write(body[:half])
                self.wfile.flush()
                while not os.path.exists(os.path.join(DIR, q["hold"][0])):
                    time.sleep(0.02)
                self.wfile.write(body[half:])
                self.wfile.flush()
                open(os.path.join(DIR, q["hold"][0] + ".sent"), "w").close()
            elif "chunks" in q:
                k = int(q["chunks"][0])
                step = max(1, (len(body) + k - 1) // k)
                for i in range(0, len(body), step):
                    self.wfile.write(body[i : i + step])
                    self.wfile.flush()
                    time.sleep(0.05)
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            pass
        if "len" in q:
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = super().get_request()
        return CONTEXT.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(CERT, KEY)
server = Server(("127.0.0.1", 0), Handler)
port = server.server_address[1]
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(port))
os.replace(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
print(port, flush=True)
server.serve_forever()
