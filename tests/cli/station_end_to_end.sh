#!/usr/bin/env bash
# kestan-cli --station as a bench runs it, on pseudo-terminals served by
# kestan-ptydevice, in real time; and --dataset's refusal of a broken set.
# Usage: station_end_to_end.sh KESTAN-CLI KESTAN-PTYDEVICE KESTAN-DATASET-GEN
set -u
cli=$1
ptydevice=$2
dataset_gen=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

# serve KIND NAME: a simulated device on a pty linked from $work/NAME, what it
# holds kept in $work/NAME.status; its pid in $served.
serve() {
  rm -f "$work/$2"
  "$ptydevice" --device "$1" --link "$work/$2" --status "$work/$2.status" --seconds 150 >/dev/null 2>&1 &
  served=$!
  pids+=("$served")
  for _ in $(seq 100); do [ -e "$work/$2" ] && return 0; sleep 0.1; done
  fail "kestan-ptydevice made no tty for $2"
  return 1
}
# wait_for SECONDS COMMAND...: until the command succeeds, at most that long.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
has_lines() { [ "$(lines "$1")" -ge "$2" ]; }  # FILE COUNT
# check_report FILE COUNT: COUNT lines, each one whole JSON object with the report's fields.
check_report() {
  python3 - "$1" "$2" <<'PY'
import json, sys
path, want = sys.argv[1], int(sys.argv[2])
lines = open(path, encoding="ascii").read().split("\n")
assert lines[-1] == "", "the last line is not whole"
records = [json.loads(line) for line in lines[:-1]]
assert want < 0 or len(records) == want, f"{len(records)} records, not {want}"
assert len({r["id"] for r in records}) == len(records), "two records share an id"
for r in records:
    for key in ("id", "station", "program_version", "start", "end", "duration_ms", "adapter", "before",
                "before_commit", "firmware_after", "image", "data_set", "result", "record_retries", "pair",
                "position"):
        assert key in r, f"no {key} in {r}"
    assert len(r["id"]) == 36 and r["station"] and r["program_version"], r
    assert (r["firmware_after"] is not None) == (r["result"]["code"] == 0), r
    assert r["start"].endswith("Z") and r["start"] <= r["end"], r
    assert set(r["adapter"]) == {"port", "serial", "slot"} and isinstance(r["result"]["code"], int), r
PY
}

# 1. Two adapters: one device fails (no image fits), the other is updated.
if serve update good && serve unknown bad; then
  timeout 120 "$cli" --station --port "$work/good" --port "$work/bad" --devices 1 --report "$work/two.jsonl" \
    >"$work/two.out" 2>"$work/two.err" </dev/null
  code=$?
  if [ "$code" -eq 121 ] && check_report "$work/two.jsonl" 2 &&
    grep -q "\"port\":\"$work/good\".*\"result\":{\"code\":0," "$work/two.jsonl" &&
    grep -q "\"port\":\"$work/bad\".*\"result\":{\"code\":121," "$work/two.jsonl" &&
    grep -q "^$work/good: 1 done, 0 errors" "$work/two.out" && grep -q "^$work/bad: 0 done, 1 errors" "$work/two.out"
  then pass; else fail "one fails, one succeeds: exit $code: $(tail -4 "$work/two.out") $(cat "$work/two.err")"; fi
fi

# 2. An adapter vanishes and another appears; Ctrl-C (SIGINT) ends the station with its summary.
if serve update first; then
  first=$served
  "$cli" --station --port "$work/first" --port "$work/second" --report "$work/swap.jsonl" \
    >"$work/swap.out" 2>"$work/swap.err" </dev/null &
  station=$!
  pids+=("$station")
  if wait_for 60 grep -q "\"port\":\"$work/first\"" "$work/swap.jsonl" 2>/dev/null; then pass
  else fail "the first adapter's device was not recorded: $(tail -3 "$work/swap.out")"; fi
  kill "$first"
  if wait_for 20 grep -q "^$work/first: adapter removed" "$work/swap.out"; then pass
  else fail "the vanished adapter was not told: $(tail -3 "$work/swap.out")"; fi
  if serve update second && wait_for 60 grep -q "\"port\":\"$work/second\".*\"code\":0," "$work/swap.jsonl"; then pass
  else fail "the new adapter was not served: $(tail -5 "$work/swap.out")"; fi
  kill -INT "$station"
  wait_for 30 bash -c "! kill -0 $station 2>/dev/null"
  wait "$station"
  code=$?
  if [ "$code" -eq 0 ] && grep -q "^Station stopped.$" "$work/swap.out" &&
    grep -q "^No device was left written but not committed.$" "$work/swap.out" && check_report "$work/swap.jsonl" 2
  then pass; else fail "Ctrl-C: exit $code: $(tail -4 "$work/swap.out")"; fi
fi

# 2b. Simulated adapters given their scenarios in turn: the second one's
# device refuses a record in the middle of its image and fails with 201.
timeout 120 "$cli" --station --simulate=update,broken --adapters 2 --devices 1 --report "$work/turns.jsonl" \
  >"$work/turns.out" 2>"$work/turns.err" </dev/null
code=$?
if [ "$code" -eq 201 ] && check_report "$work/turns.jsonl" 2 &&
  grep -q '"port":"sim1".*"result":{"code":0,' "$work/turns.jsonl" &&
  grep -q '"port":"sim2".*"result":{"code":201,' "$work/turns.jsonl" &&
  grep -q '^sim2: result 201 ' "$work/turns.out"
then pass; else fail "scenarios in turn: exit $code: $(tail -4 "$work/turns.out") $(cat "$work/turns.err")"; fi

# 3. The station killed outright mid-run: the report holds whole lines only.
"$cli" --station --simulate --adapters 4 --report "$work/kill.jsonl" >/dev/null 2>&1 </dev/null &
station=$!
pids+=("$station")
if wait_for 60 has_lines "$work/kill.jsonl" 4; then
  kill -KILL "$station"
  wait "$station" 2>/dev/null
  # Its adapters' processes end when their supervisor has gone.
  if wait_for 30 bash -c "! pgrep -f -- '--adapter-proces[s] sim' >/dev/null" && check_report "$work/kill.jsonl" -1
  then pass; else fail "after SIGKILL: $(pgrep -af -- '--adapter-proces[s]') $(tail -c 300 "$work/kill.jsonl")"; fi
else
  fail "the simulated station wrote no four records in 60 s"
fi

# 4. The supervisor killed outright while a device is being written: its
# worker still finishes that device, commits it, and appends its record to
# the report itself; then it ends.
if serve update orphan; then
  "$cli" --station --port "$work/orphan" --report "$work/orphan.jsonl" >"$work/orphan.out" 2>&1 </dev/null &
  station=$!
  pids+=("$station")
  # The image's name row comes just before its records; an update takes
  # about 11 s, so 3 s later about a third is written.
  if wait_for 60 grep -q "^$work/orphan: KX[0-9]*_[A-Z]* ver\." "$work/orphan.out"; then
    sleep 3
    kill -KILL "$station"
    wait "$station" 2>/dev/null
    if wait_for 40 grep -q "commits=1" "$work/orphan.status" &&
      wait_for 10 grep -q "\"port\":\"$work/orphan\".*\"result\":{\"code\":0," "$work/orphan.jsonl" &&
      wait_for 10 bash -c "! pgrep -f -- '--adapter-proces[s] $work/orphan' >/dev/null" && check_report "$work/orphan.jsonl" 1
    then pass; else fail "the orphaned worker: $(cat "$work/orphan.status" 2>/dev/null) $(cat "$work/orphan.jsonl" 2>/dev/null)"; fi
  else
    fail "the station never reached 30 %: $(tail -3 "$work/orphan.out")"
  fi
fi

# 5. A broken --dataset is refused before anything is opened, with its place named.
"$dataset_gen" "$work/set" >/dev/null
# Without a trusted key (an empty folder stands for the system's), an
# unsigned set is used, with a warning, and named as unsigned.
mkdir -p "$work/no-keys"
"$cli" --list --dataset "$work/set" --trusted-keys-dir "$work/no-keys" >"$work/list" 2>"$work/list.err"
if [ $? -eq 0 ] && head -1 "$work/list" | grep -q "^data set: unnamed unversioned, digest [0-9a-f]\{12\}, unsigned; $work/set, 64 images$" &&
  grep -q "^kestan-cli: warning: the data set is not signed" "$work/list.err"; then pass
else fail "--list --dataset: $(head -2 "$work/list") $(cat "$work/list.err")"; fi
timeout 60 "$cli" --simulate --identify --dataset "$work/set" --trusted-keys-dir "$work/no-keys" >"$work/identify" 2>/dev/null </dev/null
if [ $? -eq 0 ] && grep -qx "Data set: unnamed unversioned, digest [0-9a-f]\{12\}, unsigned; $work/set, 64 images." "$work/identify"; then pass
else fail "--identify --dataset: $(tail -2 "$work/identify")"; fi
head -c 35000 "$work/set/KX40_EN.img" >"$work/cut" && mv "$work/cut" "$work/set/KX40_EN.img"
for mode in "--once --simulate" "--station --simulate" "--list"; do
  # shellcheck disable=SC2086 # the mode is several words
  "$cli" $mode --dataset "$work/set" --report "$work/never.jsonl" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  if [ "$code" -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
    grep -q "$work/set/KX40_EN.img: record 204, byte 34932:" "$work/err" && [ ! -e "$work/never.jsonl" ]
  then pass; else fail "broken --dataset with $mode: exit $code: $(cat "$work/err")"; fi
done

echo "station end to end: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
