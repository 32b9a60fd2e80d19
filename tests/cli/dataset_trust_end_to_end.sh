#!/usr/bin/env bash
# kestan-cli with signed data sets, as a factory uses them: keys made and
# sets signed with kestan-dataset (and read by the real openssl), a device
# served on a pseudo-terminal by kestan-ptydevice. Every tampered set is
# refused with exit 2 and one line naming its file and cause, before any
# adapter is opened: the device hears nothing. A good set updates the device
# and its record names the set, its digest, its signer and the image's
# SHA-256.
#
# Usage: dataset_trust_end_to_end.sh KESTAN-CLI KESTAN-PTYDEVICE KESTAN-DATASET KESTAN-DATASET-GEN
set -u
cli=$1
ptydevice=$2
tool=$3
gen=$4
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
command -v openssl >/dev/null || { echo "FAIL: openssl is not installed"; exit 1; }

sha256() { openssl dgst -sha256 -r "$1" | cut -d' ' -f1; }
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1; }
flip_bit() {  # flip_bit FILE OFFSET: bit 0 of that byte changed
  local byte
  byte=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf %o $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
# signed_set DIR KEY NAME VERSION: the demo set, with a manifest, signed.
signed_set() {
  rm -rf "$1"
  "$gen" "$1" >/dev/null &&
    "$tool" manifest --set-name "$3" --set-version "$4" --created 2026-12-01T00:00:00Z "$1" >/dev/null &&
    "$tool" sign --key "$2" "$1" >/dev/null || fail "cannot make the signed set $1"
}

# serve: a device one version behind on a pty; its status in $work/status.
serve() {
  rm -f "$work/tty" "$work/status"
  "$ptydevice" --device update --link "$work/tty" --status "$work/status" --seconds 120 >/dev/null 2>&1 &
  device_pid=$!
  for _ in $(seq 100); do [ -e "$work/tty" ] && return 0; sleep 0.1; done
  fail "kestan-ptydevice made no tty"
  return 1
}
# unserve: the device stops and writes what it heard; its status line in $status.
unserve() {
  kill "$device_pid" 2>/dev/null
  wait "$device_pid" 2>/dev/null
  device_pid=
  status=$(cat "$work/status" 2>/dev/null)
}

keys="$work/keys"
mkdir -p "$keys" "$work/no-keys"
for k in a b stranger; do "$tool" keygen "$keys/$k-key.pem" "$keys/$k.pem" >/dev/null || fail "keygen $k"; done
good="$work/good"
signed_set "$good" "$keys/a-key.pem" "KX factory set" 2026.12
# Another set, validly signed too, whose KX40_EN image differs.
other="$work/other"
rm -rf "$other" && "$gen" "$other" >/dev/null && flip_bit "$other/KX40_EN.img" 20000 &&
  "$tool" manifest --set-name "KX factory set" --set-version 2026.11 "$other" >/dev/null &&
  "$tool" sign --key "$keys/a-key.pem" "$other" >/dev/null || fail "cannot make the other signed set"
trust=(--trusted-key "$keys/a.pem" --trusted-keys-dir "$work/no-keys")

# --- tampered sets: refused before any adapter is opened --------------------
# case NAME "WORDS the one stderr line holds" COMMANDS...: the commands spoil
# a copy of the good set in $set.
case_refused() {
  local name=$1 words=$2
  shift 2
  set="$work/case-$name"
  rm -rf "$set" && cp -r "$good" "$set"
  (cd "$set" && eval "$@") || { fail "$name: cannot make the case"; return; }
  serve || return
  rm -f "$work/trace"
  timeout 60 "$cli" --port "$work/tty" --once --dataset "$set" "${trust[@]}" --trace "$work/trace" \
    --report "$work/never.jsonl" >"$work/out" 2>"$work/err" </dev/null
  local code=$?
  unserve
  if [ "$code" -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF -- "$words" "$work/err" &&
    [ ! -e "$work/trace" ] && [ ! -e "$work/never.jsonl" ] && [[ "$status" == *" heard=0 "* ]]
  then pass
  else fail "$name: exit $code, stderr: $(cat "$work/err"); trace: $([ -e "$work/trace" ] && echo made || echo none); device: $status"; fi
}
case_refused image-bit "$work/case-image-bit/KX42_FR.img: its SHA-256 differs" 'flip_bit KX42_FR.img 100'
case_refused catalogue-bit "$work/case-catalogue-bit/catalogue.txt: its SHA-256 differs" 'flip_bit catalogue.txt 40'
case_refused manifest-bit "the signature does not match the manifest" \
  'sed -i "s/^version 2026.12$/version 2026.13/" manifest'
case_refused signature-removed "$work/case-signature-removed/manifest.sig: not there" 'rm manifest.sig'
case_refused untrusted-key "which is not trusted" "$tool sign --key $keys/stranger-key.pem . >/dev/null"
case_refused image-swapped "$work/case-image-swapped/KX40_EN.img: its SHA-256 differs" "cp $other/KX40_EN.img ."
case_refused listed-missing "$work/case-listed-missing/KX60_CZ.img: listed in the manifest" 'rm KX60_CZ.img'
# Signed as docs/data-set.md tells, with openssl alone.
case_refused not-listed "KX62T_FR.img: used by the data set but not listed in the manifest" \
  'grep -v " KX62T_FR.img$" manifest >m && mv m manifest &&
   openssl dgst -sha256 -sign '"$keys/a-key.pem"' -out manifest.sig manifest'

# --- a good set: the device is updated, the record names the set ------------
if serve; then
  timeout 90 "$cli" --port "$work/tty" --once --dataset "$good" "${trust[@]}" --report "$work/good.jsonl" \
    >"$work/out" 2>"$work/err" </dev/null
  code=$?
  unserve
  digest=$(sha256 "$good/manifest")
  if [ "$code" -eq 0 ] && [[ "$status" == *" commits=1 "* ]] && [ ! -s "$work/err" ] &&
    python3 - "$work/good.jsonl" "$digest" "$(fingerprint "$keys/a.pem")" "$good" <<'PY'
import hashlib, json, sys
path, digest, signer, folder = sys.argv[1:5]
record = json.loads(open(path, encoding="utf-8").read())
assert record["data_set"] == {"name": "KX factory set", "version": "2026.12", "digest": digest, "signer": signer,
                              "trust": "signed"}, record["data_set"]
image = record["image"]
# The image written is the manifest's file of that name, byte for byte.
files = {line.split()[3]: line.split()[1] for line in open(f"{folder}/manifest") if line.startswith("file ")}
name = image["name"] + ".img"
assert image["sha256"] == files[name] == hashlib.sha256(open(f"{folder}/{name}", "rb").read()).hexdigest(), image
PY
  then pass; else fail "a signed set: exit $code, device: $status, stderr: $(cat "$work/err"), record: $(cat "$work/good.jsonl")"; fi
fi

# Key rotation: the set is trusted by either of two keys given, and by a
# folder that holds the new key beside the old one.
"$tool" sign --key "$keys/b-key.pem" "$good" >/dev/null
mkdir -p "$work/trusted" && cp "$keys/a.pem" "$work/trusted/2025.pem" && cp "$keys/b.pem" "$work/trusted/2026.pem"
for keys_given in "--trusted-key $keys/a.pem --trusted-key $keys/b.pem" "--trusted-keys-dir $work/trusted"; do
  # shellcheck disable=SC2086 # the options are several words
  "$cli" --list --dataset "$good" $keys_given >"$work/out" 2>"$work/err"
  if [ $? -eq 0 ] && head -1 "$work/out" | grep -q "^data set: KX factory set 2026.12, digest [0-9a-f]\{12\}, signed by $(fingerprint "$keys/b.pem" | cut -c1-12) " &&
    [ "$(wc -l <"$work/out")" -eq 65 ]; then pass
  else fail "key rotation ($keys_given): $(head -2 "$work/out") $(cat "$work/err")"; fi
done

# --- unsigned sets -----------------------------------------------------------
plain="$work/plain"
rm -rf "$plain" && "$gen" "$plain" >/dev/null
"$cli" --list --dataset "$plain" --trusted-keys-dir "$work/no-keys" >"$work/out" 2>"$work/err"
if [ $? -eq 0 ] && grep -q "^kestan-cli: warning: .*not signed" "$work/err" && head -1 "$work/out" | grep -q ", unsigned;"
then pass; else fail "an unsigned set without keys: $(cat "$work/err") $(head -1 "$work/out")"; fi
"$cli" --list --dataset "$plain" --trusted-keys-dir "$work/no-keys" --require-signed >"$work/out" 2>"$work/err"
if [ $? -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "a signed data set is required" "$work/err"
then pass; else fail "--require-signed with an unsigned set: $(cat "$work/err")"; fi
"$cli" --list --dataset "$plain" "${trust[@]}" >"$work/out" 2>"$work/err"
if [ $? -eq 2 ] && grep -q "manifest.sig: not there\|manifest: not there" "$work/err"
then pass; else fail "an unsigned set with a trusted key: $(cat "$work/err")"; fi
# The built-in set is trusted as part of the program, even with --require-signed.
"$cli" --list --require-signed "${trust[@]}" >"$work/out" 2>"$work/err"
if [ $? -eq 0 ] && head -1 "$work/out" | grep -q ", built in$" && [ ! -s "$work/err" ]
then pass; else fail "the built-in set with --require-signed: $(head -1 "$work/out") $(cat "$work/err")"; fi

# The set as one tar archive, as the web page takes it.
tar -cf "$work/good.tar" -C "$good" .
"$cli" --list --dataset "$work/good.tar" --trusted-key "$keys/b.pem" --trusted-keys-dir "$work/no-keys" >"$work/out" 2>"$work/err"
if [ $? -eq 0 ] && head -1 "$work/out" | grep -q "$work/good.tar, 64 images"; then pass
else fail "a signed archive: $(head -1 "$work/out") $(cat "$work/err")"; fi

# A station refuses a tampered set before any adapter's process starts.
timeout 30 "$cli" --station --simulate --adapters 2 --dataset "$work/case-image-bit" "${trust[@]}" \
  >"$work/out" 2>"$work/err" </dev/null
if [ $? -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "KX42_FR.img: its SHA-256 differs" "$work/err"
then pass; else fail "the station with a tampered set: $(cat "$work/err")"; fi

echo "data-set trust end to end: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
