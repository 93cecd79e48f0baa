#!/usr/bin/env bash
# Every entry point of scripts/ answers --help with its usage (status 0)
# and refuses an argument it does not take (the reason and the usage on
# standard error, status 2), before it builds, installs or starts anything:
# the tools it would build or install with are stand-ins here that note
# every call. Run from another folder, as a script may be.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zek1-scripts-usage.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin" "$work/cwd"
for tool in cmake cpack ctest ninja make clang++ apt-get sudo adduser dpkg-query Xvfb; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

# script | arguments | status | what its standard output holds | what its standard error starts with
cases=(
  "demo|--help|0|  orlaine |"
  "demo|--help|0|  stats   |"
  "demo|bogus|2||scripts/demo: unknown argument \"bogus\""
  "test|--help|0|scripts/test --quick|"
  "test|--quik|2||scripts/test: takes --quick or nothing"
  "test|--quick extra|2||scripts/test: takes --quick or nothing"
  "setup|--help|0|scripts/setup --help|"
  "setup|--yes|2||scripts/setup: takes no argument"
  "package|--help|0|scripts/package FOLDER|"
  "package|--bogus|2||scripts/package: unknown option \"--bogus\""
  "package|one two|2||scripts/package: takes one build folder at most"
  "package|foo|2||scripts/package: no folder \"foo\": name a build folder"
  "package|/|2||scripts/package: \"/\" is not a build folder"
  "bench|--help|0|scripts/bench brennor|"
  "bench|--bogus|2||scripts/bench: unknown option \"--bogus\""
  "bench|nosuch|2||scripts/bench: no benchmark named \"nosuch\""
  "fuzz|--help|0|scripts/fuzz --runs N|"
  "fuzz|--bogus|2||scripts/fuzz: unknown option \"--bogus\""
  "fuzz|--runs many|2||scripts/fuzz: --runs takes a number of inputs"
  "fuzz|5 nosuch|2||scripts/fuzz: no target \"nosuch\""
  "tsan|--help|0|scripts/tsan PATTERN|"
  "tsan|--bogus|2||scripts/tsan: unknown option \"--bogus\""
  "tsan|one two|2||scripts/tsan: takes one pattern at most"
  "screenshots|--help|0|scripts/screenshots brennor maivel|"
  "screenshots|bogus|2||scripts/screenshots: no part \"bogus\""
)

failures=0
fail() { echo "FAIL scripts/$1: $2"; failures=$((failures + 1)); }
for c in "${cases[@]}"; do
  IFS='|' read -r script arguments status out err <<<"$c"
  read -ra words <<<"$arguments"
  (cd "$work/cwd" && PATH="$work/bin:$PATH" timeout 60 "$scripts/$script" "${words[@]}" >"$work/out" 2>"$work/err")
  got=$?
  [ "$got" = "$status" ] || fail "$script $arguments" "status $got, not $status: $(head -c 300 "$work/err")"
  if [ "$status" = 0 ]; then
    grep -qF -- "$out" "$work/out" || fail "$script $arguments" "no \"$out\" in its usage"
    [ ! -s "$work/err" ] || fail "$script $arguments" "said on standard error: $(head -c 300 "$work/err")"
  else
    [ ! -s "$work/out" ] || fail "$script $arguments" "said on standard output: $(head -c 300 "$work/out")"
    [ "$(head -c ${#err} "$work/err")" = "$err" ] || fail "$script $arguments" "standard error: $(head -c 300 "$work/err")"
    grep -qF -- "scripts/$script" <(tail -n +2 "$work/err") || fail "$script $arguments" "no usage after the reason"
  fi
  [ ! -s "$work/calls" ] || fail "$script $arguments" "ran $(tr '\n' ';' <"$work/calls")"
  rm -f "$work/calls"
done
[ -z "$(ls -A "$work/cwd")" ] || fail "*" "made $(ls -A "$work/cwd") in the folder it ran from"
[ ! -e "$scripts/../--help" ] || fail "*" "made a folder named --help"
[ "$failures" = 0 ] && echo "every script answers and refuses as it should"
exit $((failures > 0))
