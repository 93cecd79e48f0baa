#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) for tests and the demo.

Listens on a loopback port (0: a free one) and prints, one line each:
  READY <port>                      once it listens
  CA <path>                         with --tls: the CA file clients must trust
  MESSAGE <json>                    every message taken: envelope sender,
                                    recipients, the raw message (latin-1) and
                                    "at", time.monotonic() when its data had
                                    all arrived (benchmarks time mails by it)
  REFUSED <code> <recipient>        every recipient it refuses
Options:
  --port N          the port (default 0)
  --tls DIR         offer STARTTLS with a certificate for 127.0.0.1 signed by
                    a test CA made in DIR (and require it before AUTH)
  --auth USER:PASS  require AUTH PLAIN/LOGIN with these credentials
  --refuse CODE     refuse every recipient with this reply code (e.g. 550, 451)
  --refuse-only ADDRESS
                    with --refuse: refuse this recipient only (may be given
                    more than once)
  --answer-late SECONDS
                    answer the final dot of a message only this long after
                    taking it (a slow server; the message is printed at once)
  --late-only TEXT  with --answer-late: only messages whose text holds TEXT
A line "accept" on its standard input ends --refuse: from then on every
recipient is taken, as by a server back from a passing trouble; it prints
  ACCEPTING
Ends when its standard input closes.
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import asyncio
import sys
import threading
import time

# The command-line answer the peers share: beside this file when
# installed, in ../common in the source tree.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from peer_command_line import Parser  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in
                                  ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "san.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=Maivel test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context, ca


class Handler:
    def __init__(self, refuse, refuse_only, answer_late, late_only):
        self.refuse = refuse
        self.refuse_only = refuse_only
        self.answer_late = answer_late
        self.late_only = late_only.encode("latin-1") if late_only else None

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse and (not self.refuse_only or address in self.refuse_only):
            say("REFUSED %d %s" % (self.refuse, address))
            return "%d Recipient refused for the test" % self.refuse
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        at = time.monotonic()
        say("MESSAGE " + json.dumps({
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
            "at": at,
        }))
        if self.answer_late and (self.late_only is None or self.late_only in envelope.original_content):
            await asyncio.sleep(self.answer_late)
        return "250 Message accepted"


def main():
    parser = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls")
    parser.add_argument("--auth")
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--refuse-only", action="append", default=[])
    parser.add_argument("--answer-late", type=float, default=0)
    parser.add_argument("--late-only")
    args = parser.parse_args()
    # Imported once the command line is taken, so --help and a refusal need
    # no aiosmtpd (a suggested package only).
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    port = args.port
    if port == 0:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
    options = {"hostname": "127.0.0.1", "port": port}
    if args.tls:
        context, ca = make_certificates(args.tls)
        options.update(tls_context=context, require_starttls=True)
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticate(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
            return AuthResult(success=ok)

        options.update(authenticator=authenticate, auth_required=True, auth_require_tls=bool(args.tls))
    handler = Handler(args.refuse, args.refuse_only, args.answer_late, args.late_only)
    controller = Controller(handler, **options)
    controller.start()
    say("READY %d" % port)
    if args.tls:
        say("CA " + ca)
    for line in sys.stdin:
        if line.strip() == "accept":
            handler.refuse = 0
            say("ACCEPTING")
    controller.stop()


if __name__ == "__main__":
    main()
