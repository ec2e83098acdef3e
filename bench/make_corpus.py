#!/usr/bin/env python3
"""Writes benchmark inputs into a folder (default bench/corpus, not committed).

mail.eml       ordinary mail text with CR LF line ends
at_signs.txt   nothing but "@" bytes
a_at.txt       "a@" over and over: one endless run of address bytes
lf_headers.txt an LF-only file of To: lines, for the /headers mode
many.txt       a million distinct addresses, one per line
"""
import os
import random
import sys

MIB = 1 << 20


def mail(size):
    rnd = random.Random(42)
    parts, total = [], 0
    while total < size:
        n = rnd.randrange(5000)
        block = (f"From: Sender {n} <sender{n}@example.com>\r\nTo: team@example.org\r\n"
                 f"Reply-To: list@example.net\r\nSubject: weekly report\r\n\r\n"
                 f"Hello all, the numbers are in; see the sheet.\r\n"
                 f"Questions to help{rnd.randrange(100)}@support.example.com please. "
                 f"Price: 12.50 @ 3 units.\r\n\r\n")
        parts.append(block)
        total += len(block)
    return "".join(parts).encode()


def repeat(piece, size):
    return (piece * (size // len(piece) + 1))[:size]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    size = int(sys.argv[2]) * MIB if len(sys.argv) > 2 else 64 * MIB
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(1)
    files = {
        "mail.eml": mail(size),
        "at_signs.txt": b"@" * (size // 4),
        "a_at.txt": repeat(b"a@", size // 4),
        "lf_headers.txt": repeat(b"To: someone@example.com some words here\n", size // 4),
        "many.txt": b"".join(f"u{rnd.getrandbits(48)}@example.com\n".encode() for _ in range(1_000_000)),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        print(f"{name}: {len(data):,} bytes")


if __name__ == "__main__":
    main()
