# Sourced first by every entry point of scripts/, before it changes folder
# or builds anything: its usage is its header comment, printed for --help
# and, after the reason, for an argument it does not take.
SCRIPT_PATH=$(readlink -f "$0")
SCRIPT_NAME=scripts/$(basename "$0")

# usage: the header comment without its "# ", up to its first line that
# matches USAGE_LAST (the end of the header by default).
usage() { sed -n "2,/${USAGE_LAST:-^[^#]}/{/^#/s/^# \{0,1\}//p}" "$SCRIPT_PATH"; }

# refuse <reason>: the reason and the usage on standard error, status 2.
refuse() {
  printf '%s: %s\n\n' "$SCRIPT_NAME" "$1" >&2
  usage >&2
  exit 2
}
