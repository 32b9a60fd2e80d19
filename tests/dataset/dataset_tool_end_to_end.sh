#!/usr/bin/env bash
# kestan-dataset as a factory uses it, with the real openssl beside it: every
# command on good and bad input; sets that are signed, tampered with, signed
# by another key, or re-keyed; the openssl recipe of docs/data-set.md
# followed word for word (and its archive for the web page); and the
# build's embedder on a signed set.
#
# Usage: dataset_tool_end_to_end.sh KESTAN-DATASET KESTAN_DATASET_GEN KESTAN_DATASET_EMBED DOCS/DATA-SET.MD VERSION
set -u
tool=$1
gen=$2
embed=$3
docs=$4
version=$5  # the project's
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
command -v openssl >/dev/null || { echo "FAIL: openssl is not installed"; exit 1; }

# run CODE ARGS...: kestan-dataset exits CODE; output in $work/out, $work/err.
run() {
  local expected=$1
  shift
  timeout 60 "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  local code=$?
  if [ "$code" -eq "$expected" ]; then
    pass
    return 0
  fi
  fail "kestan-dataset $* exits $code, not $expected: $(cat "$work/err")"
  return 1
}
# refused CODE WORDS ARGS...: exits CODE with one line on stderr holding WORDS.
refused() {
  local expected=$1 words=$2
  shift 2
  run "$expected" "$@" || return
  if [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF -- "$words" "$work/err"; then pass
  else fail "kestan-dataset $*: expected one line with '$words', got: $(cat "$work/err")"; fi
}
field() { sed -n "s/^$1: *//p" "$work/out"; }
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1; }
flip_bit() {  # flip_bit FILE OFFSET: bit 0 of that byte changed
  local byte
  byte=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf %o $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
fresh_set() {  # fresh_set DIR: the demo set, unsigned
  rm -rf "$1"
  "$gen" "$1" >/dev/null || fail "the generator failed"
}

# --- the command line ---------------------------------------------------------
run 0 --help && grep -q '^Exit status:' "$work/out" && pass
run 0 --version && [ "$(cat "$work/out")" = "kestan-dataset (KESTAN) $version" ] && pass
refused 2 "a command is needed"
refused 2 "unknown command 'sing'" sing "$work"
refused 2 "unknown option '--nope'" verify --nope "$work"
refused 2 "needs --set-name and --set-version" manifest "$work"
refused 2 "--key is not an option of 'verify'" verify --key x "$work"
refused 2 "takes one folder" verify "$work" "$work"
refused 2 "--created: a UTC time" manifest --set-name a --set-version 1 --created yesterday "$work"
refused 2 "--set-name: 1 to 128" manifest --set-name " a" --set-version 1 "$work"
refused 2 "no-such-dir: No such file or directory" verify --trusted-keys-dir "$work/none" "$work/no-such-dir"

# --- keygen ---------------------------------------------------------------------
keys="$work/keys"
mkdir -p "$keys"
run 0 keygen "$keys/a-key.pem" "$keys/a.pem"
[ "$(stat -c %a "$keys/a-key.pem")" = 600 ] && pass || fail "the private key's mode is $(stat -c %a "$keys/a-key.pem")"
a_fp=$(fingerprint "$keys/a.pem")
grep -qx "fingerprint $a_fp" "$work/out" && pass || fail "keygen's fingerprint is not openssl's $a_fp: $(cat "$work/out")"
openssl pkey -in "$keys/a-key.pem" -noout 2>/dev/null && pass || fail "openssl cannot read the private key"
refused 4 "already there" keygen "$keys/a-key.pem" "$keys/other.pem"
run 0 keygen "$keys/b-key.pem" "$keys/b.pem"
b_fp=$(fingerprint "$keys/b.pem")
empty="$work/no-keys"
mkdir -p "$empty"

# --- manifest and an unsigned set -------------------------------------------------
set="$work/set"
fresh_set "$set"
run 0 manifest --set-name "KX factory set" --set-version 2025.06 --created 2025-06-01T12:00:00Z "$set"
bad=0
while read -r word hash size name; do
  [ "$word" = file ] || continue
  [ "$(openssl dgst -sha256 -r "$set/$name" | cut -d' ' -f1)" = "$hash" ] || bad=1
  [ "$(wc -c <"$set/$name")" = "$size" ] || bad=1
done <"$set/manifest"
[ "$bad" = 0 ] && [ "$(grep -c '^file ' "$set/manifest")" = 67 ] && pass ||
  fail "the manifest's hashes or sizes differ from openssl's and wc's"
run 0 verify --trusted-keys-dir "$empty" "$set"
[ "$(field 'signed by')" = "nobody (unsigned)" ] && grep -q 'warning: .*not signed' "$work/err" && pass ||
  fail "an unsigned set without trusted keys: $(cat "$work/out" "$work/err")"
refused 3 "a signed data set is required" verify --require-signed --trusted-keys-dir "$empty" "$set"
refused 3 "manifest.sig: not there" verify --trusted-key "$keys/a.pem" "$set"

# --- sign and verify ------------------------------------------------------------
run 0 sign --key "$keys/a-key.pem" "$set"
grep -qx "signer $a_fp" "$set/manifest" && pass || fail "sign did not name the signer in the manifest"
openssl dgst -sha256 -verify "$keys/a.pem" -signature "$set/manifest.sig" "$set/manifest" >/dev/null && pass ||
  fail "openssl does not verify kestan-dataset's signature"
run 0 verify --trusted-key "$keys/a.pem" --trusted-keys-dir "$empty" "$set"
[ "$(field digest)" = "$(openssl dgst -sha256 -r "$set/manifest" | cut -d' ' -f1)" ] && pass ||
  fail "the digest is not the manifest's SHA-256: $(field digest)"
[ "$(field 'signed by')" = "$a_fp ($keys/a.pem)" ] && pass || fail "signed by: $(field 'signed by')"
[ "$(field name)" = "KX factory set" ] && [ "$(field version)" = 2025.06 ] && [ "$(field images)" = 64 ] && pass ||
  fail "verify printed: $(cat "$work/out")"
[ -s "$work/err" ] && fail "a signed set verified with a warning: $(cat "$work/err")" || pass
# The system's folder replaced by one of the test's, and a key rotation.
folder="$work/trusted-keys"
mkdir -p "$folder" && cp "$keys/a.pem" "$folder/factory-2024.pem" && cp "$keys/b.pem" "$folder/factory-2025.pem"
echo "not a key" >"$folder/README"
run 0 verify --trusted-keys-dir "$folder" "$set"
refused 3 "which is not trusted" verify --trusted-key "$keys/b.pem" --trusted-keys-dir "$empty" "$set"
refused 2 "holds a private key" verify --trusted-key "$keys/a-key.pem" "$set"
run 0 verify --require-signed --trusted-keys-dir "$folder" "$set"
# The build embeds the signed set with the digest verify prints.
digest=$(openssl dgst -sha256 -r "$set/manifest" | cut -d' ' -f1)
"$embed" "$set" "$work/embedded.cpp" 2>"$work/err" && grep -q "\"$digest\", true}" "$work/embedded.cpp" && pass ||
  fail "the embedder did not build in the signed set with its digest: $(cat "$work/err")"

# --- tampered sets: each refused with the file and the cause ------------------------
tamper() {  # tamper WORDS COMMANDS: on a copy of the signed set, and on its tar archive
  local words=$1 commands=$2
  rm -rf "$work/copy" && cp -r "$set" "$work/copy"
  (cd "$work/copy" && eval "$commands")
  refused 3 "$words" verify --trusted-keys-dir "$folder" "$work/copy"
  tar -cf "$work/copy.tar" -C "$work/copy" .
  refused 3 "${words/copy\//copy.tar/}" verify --trusted-keys-dir "$folder" "$work/copy.tar"
}
tamper "copy/KX40_EN.img: its SHA-256 differs" 'flip_bit KX40_EN.img 100'
tamper "copy/catalogue.txt: its SHA-256 differs" 'sed -i "1s/demo/DEMO/" catalogue.txt'
tamper "copy/manifest.sig: the signature does not match the manifest" 'sed -i "s/^version .*/version 2099/" manifest'
tamper "copy/manifest.sig: not there" 'rm manifest.sig'
tamper "copy/KX40_CZ.img: listed in the manifest" 'rm KX40_CZ.img'
tamper "copy/KX40_EN.img: 35623 bytes" 'printf x >>KX40_EN.img'
# An image of another validly signed set with the same name.
other="$work/other"
fresh_set "$other"
flip_bit "$other/KX40_EN.img" 200
tool_manifest_other() { "$tool" manifest --set-name other --set-version 1 "$other" >/dev/null &&
  "$tool" sign --key "$keys/a-key.pem" "$other" >/dev/null; }
tool_manifest_other || fail "signing the other set failed"
tamper "copy/KX40_EN.img: its SHA-256 differs" "cp '$other/KX40_EN.img' KX40_EN.img"
# A set of the other key's, whose manifest does not name its signer.
rm -rf "$work/copy" && cp -r "$set" "$work/copy"
sed -i '/^signer /d' "$work/copy/manifest"
openssl dgst -sha256 -sign "$keys/b-key.pem" -out "$work/copy/manifest.sig" "$work/copy/manifest"
refused 3 "under any of the 1 trusted keys" verify --trusted-key "$keys/a.pem" --trusted-keys-dir "$empty" "$work/copy"
run 0 verify --trusted-key "$keys/b.pem" --trusted-keys-dir "$empty" "$work/copy"

# --- the set as one tar archive, as the web page takes it -----------------------------
tar -cf "$work/set.tar" -C "$set" .
run 0 verify --trusted-keys-dir "$folder" "$work/set.tar"
[ "$(field digest)" = "$digest" ] && [ "$(field 'data set')" = "$work/set.tar" ] && pass ||
  fail "the archive's set is not the folder's: $(cat "$work/out")"
# The same set from the tars a factory may have: GNU tar in its POSIX (pax)
# form, and bsdtar (macOS, Windows' tar.exe) in its own and in pax form.
command -v bsdtar >/dev/null || fail "bsdtar is not installed (scripts/setup installs libarchive-tools)"
for maker in "tar --format=posix" "bsdtar" "bsdtar --format pax"; do
  $maker -cf "$work/made.tar" -C "$set" . 2>/dev/null || { fail "$maker could not make an archive"; continue; }
  run 0 verify --trusted-keys-dir "$folder" "$work/made.tar" && [ "$(field digest)" = "$digest" ] && pass ||
    fail "the archive made by $maker: $(cat "$work/out" "$work/err")"
done
tar -cf "$work/nested.tar" -C "$work" "$(basename "$set")"
refused 2 "nested.tar/$(basename "$set")/: a folder inside the archive" verify --trusted-keys-dir "$folder" \
  "$work/nested.tar"
head -c 20000 "$work/set.tar" >"$work/cut.tar"
refused 2 "cut.tar/" verify --trusted-keys-dir "$folder" "$work/cut.tar"
grep -q "it was cut short" "$work/err" && pass || fail "a cut archive: $(cat "$work/err")"

# --- faults in the set, and keys that cannot sign ---------------------------------
broken="$work/broken"
fresh_set "$broken"
head -c 35000 "$set/KX40_EN.img" >"$broken/KX40_EN.img"
refused 3 "broken/KX40_EN.img: record 204, byte 34932:" manifest --set-name b --set-version 1 "$broken"
fresh_set "$work/unlisted"
refused 3 "unlisted/manifest: not there" sign --key "$keys/a-key.pem" "$work/unlisted"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$keys/rsa.pem" 2>/dev/null
refused 2 "not an ECDSA P-256" sign --key "$keys/rsa.pem" "$set"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-128-cbc -pass pass:secret \
  -out "$keys/encrypted.pem" 2>/dev/null
refused 2 "the key is encrypted" sign --key "$keys/encrypted.pem" "$set"
# A rewritten manifest drops the signature that signed the old one.
run 0 manifest --set-name "KX factory set" --set-version 2025.07 "$set"
[ ! -e "$set/manifest.sig" ] && grep -q "removed .*manifest.sig" "$work/err" && pass ||
  fail "a new manifest left the old signature: $(cat "$work/err")"
# Standard output that cannot be written.
if [ -w /dev/full ]; then
  "$tool" verify --trusted-keys-dir "$empty" "$set" >/dev/full 2>/dev/null
  [ $? -eq 5 ] && pass || fail "verify into /dev/full did not exit 5"
fi

# --- the openssl recipe of docs/data-set.md, word for word ----------------------------
# recipe NAME: the shell block after the line "<!-- recipe: NAME -->".
recipe() {
  awk -v name="$1" '$0 == "<!-- recipe: " name " -->" {found = 1; next}
    found && /^```/ {if (inside) exit; inside = 1; next}
    inside {print}' "$docs"
}
factory="$work/factory"
mkdir -p "$factory"
fresh_set "$factory/dataset"
for name in keys manifest archive; do
  [ -n "$(recipe "$name")" ] || fail "docs/data-set.md has no recipe '$name'"
  (cd "$factory" && bash -euo pipefail -c "$(recipe "$name")") >"$work/recipe.out" 2>&1 ||
    fail "the documented recipe '$name' failed: $(cat "$work/recipe.out")"
done
run 0 verify --require-signed --trusted-key "$factory/factory.pem" --trusted-keys-dir "$empty" "$factory/dataset"
[ "$(field 'signed by')" = "$(fingerprint "$factory/factory.pem") ($factory/factory.pem)" ] && pass ||
  fail "the documented recipe's set: $(cat "$work/out")"
folder_digest=$(field digest)
run 0 verify --require-signed --trusted-key "$factory/factory.pem" --trusted-keys-dir "$empty" "$factory/set.tar"
[ "$(field digest)" = "$folder_digest" ] && pass || fail "the documented archive's set: $(cat "$work/out")"

echo "kestan-dataset end to end: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
