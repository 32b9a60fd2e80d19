#!/usr/bin/env bash
# kestan-cli as a user runs it.
# Usage: cli_end_to_end.sh PATH-TO-KESTAN-CLI VERSION [PATH-TO-KESTAN-PTYDEVICE]
set -u
cli=$1
project_version=$2
ptydevice=${3:-}
work=$(mktemp -d)
device_pid=
cleanup() {
  [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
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
expect_usage_error --port /dev/null --once
expect_usage_error --port /dev/a --port /dev/b
expect_usage_error --once -- extra
expect_usage_error --timeout 5

# Every exit code is in --help, and it does not end in "...".
help=$("$cli" --help)
for code in 0 2 3 4 5 6 7 121 122 201 203 206 129 130 143; do
  echo "$help" | grep -qE "^ +$code  " && pass || fail "--help lacks exit code $code"
done

# --ports exits 0 and says something, adapters or none.
"$cli" --ports >"$work/ports" 2>&1
code=$?
if [ "$code" -eq 0 ] && [ -s "$work/ports" ]; then pass; else fail "--ports exit $code"; fi

# No adapter within the time limit: one reason line, one time-out line, exit 3.
timeout 20 "$cli" --once --timeout 1 --adapter NO-SUCH-SERIAL >/dev/null 2>"$work/err" </dev/null
code=$?
if [ "$code" -eq 3 ] && [ "$(wc -l <"$work/err")" -eq 2 ] && grep -q "NO-SUCH-SERIAL" "$work/err" &&
  grep -q "no adapter could be opened within 1 s" "$work/err"; then pass; else fail "no adapter: exit $code: $(cat "$work/err")"; fi

version=$("$cli" --version)
[ "$version" = "KESTAN, Version $project_version" ] && pass || fail "--version printed '$version'"

# The list under the line that names the data set: the built-in one.
"$cli" --list >"$work/list"
head -1 "$work/list" | grep -qE '^data set: .+ .+, digest [0-9a-f]{12}, built in$' && pass ||
  fail "--list names no data set: $(head -1 "$work/list")"
entries=$(tail -n +2 "$work/list" | wc -l)
bad=$(tail -n +2 "$work/list" | grep -cvE '^[^ ]+ ver\. [0-9A-F]{2}\.[0-9A-F]{2}$')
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

# On a pseudo-terminal with a simulated device served in real time.
start_device() {  # KIND
  rm -f "$work/tty"
  "$ptydevice" --device "$1" --link "$work/tty" --seconds 120 >/dev/null 2>&1 &
  device_pid=$!
  for _ in $(seq 100); do [ -e "$work/tty" ] && return 0; sleep 0.1; done
  fail "kestan-ptydevice made no tty"
  return 1
}
stop_device() {
  kill "$device_pid" 2>/dev/null
  wait "$device_pid" 2>/dev/null
  device_pid=
}

if [ -n "$ptydevice" ]; then
  # --identify writes nothing and tells what it would do.
  if start_device update; then
    timeout 60 "$cli" --port "$work/tty" --identify --trace "$work/trace" >"$work/identify" 2>&1 </dev/null
    code=$?
    if [ "$code" -eq 0 ] && grep -q "would be written; nothing was written" "$work/identify" &&
      ! grep -q "Programming" "$work/identify"; then pass; else fail "--identify exit $code: $(tail -3 "$work/identify")"; fi
    # The trace: a header, then one call a line with its time, name and status.
    if head -1 "$work/trace" | grep -q "^# kestan-cli adapter trace" &&
      grep -qE "^ *[0-9]+ OpenEx \"FT232R USB UART\" -> 0$" "$work/trace" &&
      grep -qE "^ *[0-9]+ SetBaudRate 38400 -> 0$" "$work/trace" &&
      grep -qE "^ *[0-9]+ Write [0-9]+: [0-9A-F ]+ -> 0 wrote [0-9]+$" "$work/trace" &&
      grep -qE "^ *[0-9]+ Read [0-9]+ -> 0 got [1-9][0-9]*: [0-9A-F ]+$" "$work/trace" &&
      grep -qE "^ *[0-9]+ SetBreakOn -> 0$" "$work/trace"; then pass; else fail "--trace: $(head -5 "$work/trace")"; fi
    stop_device
  fi

  # Interrupted while programming: the device keeps its old firmware; exit 130.
  if start_device update; then
    "$cli" --port "$work/tty" --once >"$work/int" 2>"$work/int.err" </dev/null &
    cli_pid=$!
    for _ in $(seq 300); do grep -q "Programming" "$work/int" && break; sleep 0.1; done
    kill -INT "$cli_pid"
    for _ in $(seq 100); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$cli_pid" 2>/dev/null
    wait "$cli_pid"
    code=$?
    if [ "$code" -eq 130 ] && [ "$(wc -l <"$work/int.err")" -eq 1 ] &&
      grep -q "written but not committed: it keeps its old firmware" "$work/int.err"; then pass
    else fail "SIGINT while programming: exit $code, stderr: $(cat "$work/int.err")"; fi
    stop_device
  fi

  # The adapter gone while programming (the far end of the pty closed): the
  # cause once, what became of the device, exit 6, and no retries against a
  # dead port.
  if start_device update; then
    timeout 60 "$cli" --port "$work/tty" --once >"$work/gone" 2>"$work/gone.err" </dev/null &
    cli_pid=$!
    for _ in $(seq 300); do grep -q "Programming, please wait ( *[3-9][0-9]%)" "$work/gone" && break; sleep 0.1; done
    gone_at=$(date +%s)
    stop_device
    wait "$cli_pid"
    code=$?
    took=$(($(date +%s) - gone_at))
    if [ "$code" -eq 6 ] && [ "$(wc -l <"$work/gone.err")" -eq 2 ] && [ "$took" -le 3 ] &&
      grep -qx "kestan-cli: $work/tty: the adapter was disconnected" "$work/gone.err" &&
      grep -qx "kestan-cli: the adapter was disconnected; the device was written but not committed: it keeps its old firmware, update it again" "$work/gone.err"
    then pass; else fail "adapter gone while programming: exit $code after $took s, stderr: $(head -5 "$work/gone.err")"; fi
  fi

  # The same without --once: told once, then the adapter is asked for.
  if start_device update; then
    "$cli" --port "$work/tty" >"$work/gone-loop" 2>"$work/gone-loop.err" </dev/null &
    cli_pid=$!
    for _ in $(seq 300); do grep -q "Programming, please wait ( *[3-9][0-9]%)" "$work/gone-loop" && break; sleep 0.1; done
    stop_device
    for _ in $(seq 50); do grep -q "Insert USB adapter please." "$work/gone-loop" && break; sleep 0.1; done
    sleep 2  # time enough for a storm of reasons, if there were one
    kill -INT "$cli_pid"
    wait "$cli_pid"
    if [ "$(grep -c "the adapter was disconnected" "$work/gone-loop.err")" -eq 2 ] &&
      [ "$(wc -l <"$work/gone-loop.err")" -le 4 ] && grep -q "Insert USB adapter please." "$work/gone-loop"
    then pass; else fail "adapter gone, no --once: stderr: $(head -8 "$work/gone-loop.err")"; fi
  fi

  # SIGTERM while waiting for an adapter that never comes: nothing written, 143.
  "$cli" --once --timeout 100 --adapter NO-SUCH-SERIAL >"$work/term" 2>"$work/term.err" </dev/null &
  cli_pid=$!
  sleep 1
  kill -TERM "$cli_pid"
  for _ in $(seq 100); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$cli_pid" 2>/dev/null
  wait "$cli_pid"
  code=$?
  if [ "$code" -eq 143 ] && grep -q "the device is unchanged" "$work/term.err" &&
    grep -q "NO-SUCH-SERIAL" "$work/term.err"; then pass
  else fail "SIGTERM exit $code: $(cat "$work/term.err")"; fi
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
