#!/usr/bin/env python3
"""Writes the benchmark inputs, deterministically from a seed.

usage: make_corpus.py [FOLDER] [MIB]     (defaults: bench/corpus, 1024)

FOLDER/A/mail-NNN.eml  the mail corpus as 200 files of about MIB/200 each
FOLDER/B/all.eml       the same bytes as one file
FOLDER/adversarial/    inputs made to hit the slow corners of a harvester:
  at_signs.txt         20 MB of "@"
  a_at.txt             "a@" repeated to 20 MB, then ".com": one 20 MB address
  long_local.txt       one address whose local part is 50 MB long
  lf_mailbox.txt       a 200 MB mailbox with LF-only line ends (for /headers)
  one_line.txt         4 million distinct addresses on one 100 MB line
  short_addresses.txt  8 million distinct short addresses (about 11 bytes)
  short_twice.txt      the same list twice over

The mail is made of messages with header blocks (Return-Path, Received,
Delivered-To, Message-ID, From, To and Cc lists, Reply-To), prose with
addresses in angle brackets, after "mailto:", in capitals, with hyphens, and
invalid ones (joe@localhost, 123@host.com), HTML parts and long base64
attachments, all with CR LF line ends. Rerunning with the same arguments
writes the same bytes.
"""
import base64
import os
import random
import sys

MIB = 1 << 20
SEED = 20261212

FIRST = ("john jane joe ann mike sara paul lisa mark emma tom kate dave nina eric "
         "olga ivan lena omar rosa yuki amir chen ravi ines hugo lars mia noah").split()
LAST = ("smith jones brown taylor wilson davies evans thomas johnson roberts walker "
        "wright white hall green wood harris martin clarke lewis young king lee "
        "baker moore allen hill scott").split()
DOMAINS = ("example.com example.org example.net mail.example.com corp.example.co.uk "
           "lists.example.org post.example.de uni.example.edu shop.example.fr "
           "news.example.info").split()
WORDS = ("the of and to in is that for it as was with be by on not he this are or "
         "his from at which but have an they you were her she there been one all "
         "would their we him when who will more no if out so said what up its about "
         "into than them can only other new some could time these two may then do "
         "first any my now such like our over man me even most made after also did "
         "many before must through back years where much your way well down should "
         "because each just those people how too little state good very make world "
         "still own see men work long get here between both life being under never "
         "day same another know while last might us great old year off come since "
         "against go came right used take three report budget meeting invoice").split()


class Mail:
    def __init__(self, rnd, people=1_200_000):
        self.rnd = rnd
        self.people = people  # population the senders and recipients come from
        self.serial = 0

    def person(self):
        # Skewed: a few people write and receive most of the mail.
        r = self.rnd
        n = int(self.people * (r.random() ** 2.2))
        first, last = FIRST[n % len(FIRST)], LAST[(n // 31) % len(LAST)]
        local = (f"{first}.{last}{n}", f"{first[0]}{last}{n}", f"{first}_{n}",
                 f"{last}+{n}")[n % 4]
        return local, DOMAINS[(n // 7) % len(DOMAINS)], f"{first.title()} {last.title()}"

    def address(self):
        local, domain, name = self.person()
        return f"{local}@{domain}", name

    def prose(self, lines):
        r = self.rnd
        out = []
        for _ in range(lines):
            words = r.choices(WORDS, k=r.randrange(6, 14))
            roll = r.random()
            if roll < 0.12:
                a, _ = self.address()
                words.insert(r.randrange(len(words)), f"<{a}>")
            elif roll < 0.18:
                a, _ = self.address()
                words.insert(r.randrange(len(words)), f"mailto:{a}")
            elif roll < 0.22:
                a, _ = self.address()
                words.insert(r.randrange(len(words)), a.upper())
            elif roll < 0.25:
                a, _ = self.address()
                words.insert(r.randrange(len(words)), f"first-{a}")
            elif roll < 0.27:
                words.insert(r.randrange(len(words)),
                             r.choice(("joe@localhost", "123@host.com", "@home", "1.5@x.org",
                                       "price 12 @ 3.50", "admin@intranet", "a@b")))
            out.append(" ".join(words))
        return "\r\n".join(out) + "\r\n"

    def message(self):
        r = self.rnd
        self.serial += 1
        sender, sender_name = self.address()
        to = [self.address() for _ in range(r.randrange(1, 4))]
        cc = [self.address() for _ in range(r.choice((0, 0, 1, 2, 3)))]
        host = f"mx{r.randrange(40)}.{DOMAINS[r.randrange(len(DOMAINS))]}"
        h = [
            f"Return-Path: <{sender}>",
            f"Delivered-To: {to[0][0]}",
            f"Received: from {host} ({host} [10.{r.randrange(256)}.{r.randrange(256)}.1])",
            f"\tby mail.example.net with ESMTPS id {r.getrandbits(40):x}",
            f"\tfor <{to[0][0]}>; Mon, 7 Dec 2026 10:{r.randrange(60):02}:00 +0000",
            f"Message-ID: <{r.getrandbits(48):x}.{self.serial}@{host}>",
            f"From: \"{sender_name}\" <{sender}>",
            "To: " + ", ".join(f"{n} <{a}>" for a, n in to),
        ]
        if cc:
            h.append("Cc: " + ",\r\n ".join(a for a, _ in cc))
        if r.random() < 0.3:
            h.append(f"Reply-To: {self.address()[0]}")
        h.append(f"Subject: {' '.join(r.choices(WORDS, k=5))}")
        h.append("MIME-Version: 1.0")
        parts = ["\r\n".join(h) + "\r\n\r\n", self.prose(r.randrange(5, 40))]
        roll = r.random()
        if roll < 0.25:
            a, _ = self.address()
            parts.append(f"<html><body><p>{' '.join(r.choices(WORDS, k=20))}</p>\r\n"
                         f"<a href=\"mailto:{a}\">{a}</a><br>\r\n"
                         f"<p style=\"color:#333\">{' '.join(r.choices(WORDS, k=30))}</p>"
                         f"</body></html>\r\n")
        elif roll < 0.33:
            raw = r.randbytes(r.randrange(3000, 60000))
            b64 = base64.b64encode(raw).decode()
            parts.append("Content-Transfer-Encoding: base64\r\n\r\n" +
                         "\r\n".join(b64[i:i + 76] for i in range(0, len(b64), 76)) + "\r\n")
        parts.append("\r\n")
        return "".join(parts).encode()


def write_mail(folder, total, files=200, people=1_200_000):
    """FOLDER/A: total bytes of mail in files; FOLDER/B/all.eml: the same as one file.
    people is the population the addresses come from (the defaults write the corpus's A)."""
    rnd = random.Random(SEED)
    gen = Mail(rnd, people)
    os.makedirs(os.path.join(folder, "A"), exist_ok=True)
    os.makedirs(os.path.join(folder, "B"), exist_ok=True)
    per_file = total // files
    with open(os.path.join(folder, "B", "all.eml"), "wb") as whole:
        for i in range(files):
            chunks, size = [], 0
            while size < per_file:
                m = gen.message()
                chunks.append(m)
                size += len(m)
            data = b"".join(chunks)
            with open(os.path.join(folder, "A", f"mail-{i:03}.eml"), "wb") as out:
                out.write(data)
            whole.write(data)


def write_adversarial(folder):
    folder = os.path.join(folder, "adversarial")
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(SEED + 1)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)

    put("at_signs.txt", b"@" * (20 * 1000 * 1000))
    put("a_at.txt", b"a@" * (10 * 1000 * 1000) + b".com")
    put("long_local.txt", b"x" * (50 * 1000 * 1000) + b"@example.com\r\n")
    gen = Mail(rnd)
    with open(os.path.join(folder, "lf_mailbox.txt"), "wb") as out:
        size = 0
        while size < 200 * 1000 * 1000:
            m = gen.message().replace(b"\r\n", b"\n")
            out.write(b"From MAILER-DAEMON Mon Dec  7 10:00:00 2026\n" + m)
            size += len(m) + 44
    put("one_line.txt", b" ".join(f"u{i * 7919 % 4000000}.{rnd.getrandbits(20):x}@x{i % 97}.example.com"
                                  .encode() for i in range(4_000_000)) + b"\r\n")
    # The most addresses per byte: memory per address counts most here.
    digits = "abcdefghijklmnopqrstuvwxyz0123456789"

    def base36(i):
        text = ""
        while True:
            text = digits[i % 36] + text
            i //= 36
            if i == 0:
                return text

    short = b" ".join(f"x{base36(i)}@b.cc".encode() for i in range(8_000_000))
    put("short_addresses.txt", short)
    # The same, each found a second time further on: the list then checks
    # every address against its index.
    put("short_twice.txt", short + b" " + short)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    total = (int(sys.argv[2]) if len(sys.argv) > 2 else 1024) * MIB
    write_mail(folder, total)
    write_adversarial(folder)


if __name__ == "__main__":
    main()
