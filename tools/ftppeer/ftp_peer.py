#!/usr/bin/python3
"""A standard FTP server for the tests of Orlaine's FTP client.

Serves one user whose home is the given folder on a free port of the given
loopback address, prints "PORT <n>" once listening and ends by itself after
--lifetime seconds, so a test that dies never leaves it running.
"""
import argparse
import os
import sys
import threading

# The command-line answer the peers share: beside this file when
# installed, in ../common in the source tree.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from peer_command_line import Parser  # noqa: E402


def main():
    parser = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--root")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--perm", default="elradfmw", help="pyftpdlib permissions; without 'w' uploads are refused")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    if not (args.root and args.user and args.password):
        parser.error("--root, --user and --password are needed")
    # Imported once the command line is taken, so --help and a refusal need
    # no pyftpdlib (a suggested package only).
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer((args.address, 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    threading.Timer(args.lifetime, server.close_all).start()
    try:
        server.serve_forever(timeout=0.5, blocking=True, handle_exit=True)
    except Exception:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
