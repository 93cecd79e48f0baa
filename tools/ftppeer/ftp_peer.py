#!/usr/bin/python3
"""A standard FTP server for the tests of Orlaine's FTP client.

Serves one user whose home is the given folder on a free port of the given
loopback address, prints "PORT <n>" once listening and ends by itself after
--lifetime seconds, so a test that dies never leaves it running.
"""
import argparse
import sys
import threading


# The package's version, filled in when the package is built; run from the
# source tree the peer has none.
VERSION = "@PROJECT_VERSION@"


class Parser(argparse.ArgumentParser):
    """Answers its command line as the programs do: --help and --version on
    standard output (status 0); anything else it does not take, even beside
    them, refused with the reason, then the usage, on standard error
    (status 2)."""

    def __init__(self, **options):
        super().__init__(add_help=False, allow_abbrev=False, **options)
        self.add_argument("-h", "--help", action="store_true", help="shows this text and ends")
        self.add_argument("--version", action="store_true", help="shows the version and ends")

    def format_help(self):
        return "Usage" + super().format_help()[len("usage"):]

    def error(self, message):
        sys.stderr.write("%s: %s\n\n%s" % (self.prog, message, self.format_help()))
        sys.exit(2)

    def parse_args(self):
        args = super().parse_args()
        if args.help:
            sys.stdout.write(self.format_help())
            sys.exit(0)
        if args.version:
            known = not VERSION.startswith("@")
            print(self.prog, "%s (package zek1-network-managers)" % VERSION if known
                  else "(run from the source tree, no package version)")
            sys.exit(0)
        return args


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
