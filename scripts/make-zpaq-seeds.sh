#!/usr/bin/env bash
# Writes the ZPAQ fuzz seeds of the container target (fuzz/seeds/container/zpaq-*.c6): a short
# text packed by Debian's zpaq program with several methods, each archive wrapped in a container
# header (marker 0x70, codec 6, unpacked and payload length as LEB128), the way the ZPAQ tests
# make their streams.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/fuzz/seeds/container"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/input" <<'PY'
import sys
words = b"orvane launcher chunk package client the of update service digest file and stream block".split()
text = b" ".join(words[(i * 5) % len(words)] for i in range(48)) + b".\n"
# A few calls and jumps with relative targets, which the E8E9 filter changes.
text += b"".join(bytes([0xE8 if i % 2 else 0x8B]) + (i * 97).to_bytes(4, "little") + b"\0" for i in range(8))
open(sys.argv[1], "wb").write(text)
PY

for entry in stored:s0.0 cm:s0.0c0.0.255 icm-isse:s0.0ci1 lz77:s0.1.4.0.3.20 bwt:s0.3ci1 e8e9:s0.4ci1; do
  name="${entry%%:*}"
  method="${entry#*:}"
  rm -f "$WORK/out.zpaq"
  (cd "$WORK" && zpaq a out.zpaq input -method "$method" >/dev/null 2>&1)
  python3 - "$WORK/input" "$WORK/out.zpaq" "$OUT/zpaq-$name.c6" <<'PY'
import os, sys
def leb128(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)
payload = open(sys.argv[2], "rb").read()
header = b"\x70\x06" + leb128(os.path.getsize(sys.argv[1])) + leb128(len(payload))
open(sys.argv[3], "wb").write(header + payload)
PY
done
ls -l "$OUT"/zpaq-*.c6
