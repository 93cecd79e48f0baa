"""How the Python peers answer their command line, as the programs do.

Beside each peer when installed; beside their folders in the source tree.
"""
import argparse
import sys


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
