#!/usr/bin/env python3
"""Writes the inputs of bench/costs.sh, deterministically from a seed.

usage: costs_corpus.py FOLDER

FOLDER/maildir/NNNNN.eml   a Maildir-like store: 16,000 mail files of about 16 KB
FOLDER/maildir_one/all.eml the same bytes as one file
FOLDER/dedup/to_lines.txt  12 million lines "To: ADDRESS", each address drawn at
                           random from 2.9 million distinct ones of 20 to 40 bytes
FOLDER/mail1g/A, B         1 GiB of mail in 200 files (bench/make_corpus.py's A,
                           about 1 million distinct addresses), and as one file
FOLDER/mail256/A, B        256 MiB of mail in 50 files, about 256,000 distinct
                           addresses, and as one file (the layout bench/cold.sh reads)

Each part is written once: a part whose ".done" mark is there is kept, one
without it (a run stopped half way) is written again. Rerunning writes the
same bytes.
"""
import os
import random
import shutil
import sys

import make_corpus

SEED = 20270114


def part(folder, name, write):
    """Writes FOLDER/name through write(path) unless it is there already."""
    path = os.path.join(folder, name)
    mark = os.path.join(folder, f".{name}.done")
    if os.path.exists(mark):
        return
    print(f"costs_corpus.py: writing {path}", file=sys.stderr, flush=True)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    write(path)
    with open(mark, "w"):
        pass


def write_maildir(path):
    # One or more whole messages a file, at least 15,000 bytes and at most
    # 18,000: a message that would not fit is passed over (most long
    # attachments), so that the files stay near 16 KB.
    gen = make_corpus.Mail(random.Random(SEED))
    one = os.path.join(os.path.dirname(path), "maildir_one")
    shutil.rmtree(one, ignore_errors=True)
    os.makedirs(one)
    with open(os.path.join(one, "all.eml"), "wb") as whole:
        for i in range(16_000):
            chunks, size = [], 0
            while size < 15_000:
                m = gen.message()
                if size + len(m) <= 18_000:
                    chunks.append(m)
                    size += len(m)
            data = b"".join(chunks)
            with open(os.path.join(path, f"{i:05}.eml"), "wb") as out:
                out.write(data)
            whole.write(data)


def write_dedup(path):
    rnd = random.Random(SEED + 1)
    letters = "abcdefghijklmnopqrstuvwxyz0123456789"
    domains = make_corpus.DOMAINS
    addresses = []
    for i in range(2_900_000):
        # A serial number in base 36 keeps each address distinct; letters
        # fill the local part up to a length drawn between 20 and 40.
        serial = ""
        n = i
        while True:
            serial = letters[n % 36] + serial
            n //= 36
            if n == 0:
                break
        domain = domains[rnd.randrange(len(domains))]
        length = rnd.randrange(max(20, len(domain) + len(serial) + 4), 41)
        fill = length - len(domain) - len(serial) - 3
        local = "u" + "".join(rnd.choices(letters[:26], k=fill)) + "." + serial
        addresses.append(f"To: {local}@{domain}\r\n".encode())
    with open(os.path.join(path, "to_lines.txt"), "wb") as out:
        for _ in range(12):
            out.write(b"".join(rnd.choices(addresses, k=1_000_000)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: costs_corpus.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    part(folder, "maildir", write_maildir)
    part(folder, "dedup", write_dedup)
    part(folder, "mail1g", lambda path: make_corpus.write_mail(path, 1024 * make_corpus.MIB))
    part(folder, "mail256",
         lambda path: make_corpus.write_mail(path, 256 * make_corpus.MIB, 50, 285_000))


if __name__ == "__main__":
    main()
