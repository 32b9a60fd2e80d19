#!/usr/bin/env bash
# kestan-cli as a user runs it. Usage: cli_end_to_end.sh PATH-TO-KESTAN-CLI
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

# expect_usage_error ARGS...: exit 2, one line on stderr, nothing on stdout.
expect_usage_error() {
  "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null
  local code=$?
  local lines
  lines=$(wc -l <"$work/err")
  if [ "$code" -ne 2 ] || [ "$lines" -ne 1 ] || [ -s "$work/out" ]; then
    fail "kestan-cli $* gave exit $code, $lines stderr lines: $(cat "$work/err")"
  else
    pass
  fi
}

touch "$work/plain-file"
expect_usage_error --no-such-option
expect_usage_error --port
expect_usage_error --port "$work/missing"
expect_usage_error --port "$work"
expect_usage_error --port "$work/plain-file"
expect_usage_error --simulate=bogus
expect_usage_error --simulate=

version=$("$cli" --version)
[ "$version" = "KESTAN, Version 1.2" ] && pass || fail "--version printed '$version'"

"$cli" --list >"$work/list"
entries=$(wc -l <"$work/list")
bad=$(grep -cvE '^[^ ]+ ver\. [0-9A-F]{2}\.[0-9A-F]{2}$' "$work/list")
if [ "$entries" -eq 64 ] && [ "$bad" -eq 0 ]; then pass; else fail "--list: $entries entries, $bad malformed"; fi

"$cli" --help | grep -q -- "--simulate" && pass || fail "--help does not explain --simulate"

# One simulated update in real time, not on a terminal: rows as lines.
"$cli" --simulate --once >"$work/update" 2>&1 </dev/null
code=$?
if [ "$code" -eq 0 ] && grep -qx "Update done o.k." "$work/update" && grep -qx "Programming, please wait (100%)" "$work/update"; then
  pass
else
  fail "--simulate --once exit $code: $(tail -5 "$work/update")"
fi

# A device for which no image fits: the update's result code.
"$cli" --simulate=unknown --once >"$work/unknown" 2>&1 </dev/null
code=$?
if [ "$code" -eq 121 ] && grep -qx "Update error. Try again please." "$work/unknown"; then pass; else fail "--simulate=unknown --once exit $code"; fi

# A device that is up to date already.
"$cli" --simulate=current --once >"$work/current" 2>&1 </dev/null
code=$?
if [ "$code" -eq 122 ] && grep -qx "Device is up to date" "$work/current"; then pass; else fail "--simulate=current --once exit $code"; fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
