#!/usr/bin/python3
"""Sends one request to perisvc as a page does and prints the frames it gets back (the greeting
and the answer), then closes. Standard library only.

usage: ws_ask.py '<request JSON>' [host:port]      (default 127.0.0.1:8090; - reads the request
                                                  from standard input)
"""
import base64
import os
import socket
import struct
import sys


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the connection ended")
        data += chunk
    return data


def read_frame(sock):
    first, second = read_exact(sock, 2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", read_exact(sock, 8))[0]
    return first & 0x0F, read_exact(sock, length)


def send_frame(sock, opcode, payload):
    mask = os.urandom(4)
    n = len(payload)
    header = bytes([0x80 | opcode])
    if n < 126:
        header += bytes([0x80 | n])
    elif n < 65536:
        header += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        header += bytes([0x80 | 127]) + struct.pack(">Q", n)
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    host, port = (sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1:8090").rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        reply += read_exact(sock, 1)
    if b" 101 " not in reply.split(b"\r\n")[0]:
        sys.exit("no WebSocket upgrade: " + reply.split(b"\r\n")[0].decode(errors="replace"))
    request = sys.stdin.buffer.read().rstrip(b"\n") if sys.argv[1] == "-" else sys.argv[1].encode()
    send_frame(sock, 1, request)
    for _ in range(2):  # the greeting, then the answer
        opcode, payload = read_frame(sock)
        if opcode == 8:
            code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0
            sys.exit(f"closed by the service with code {code}")
        print(payload.decode("utf-8", errors="replace"))
    send_frame(sock, 8, struct.pack(">H", 1000))
    sock.close()


if __name__ == "__main__":
    main()
