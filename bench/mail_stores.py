#!/usr/bin/env python3
"""How well /strict and /strict /headers read real mail.

    bench/mail_stores.py ADDRSIEVE [--before OLD] NAME=FOLDER[:GLOB] ...

For each store (the files of FOLDER whose names match GLOB, "*" when left
out), the correspondents are what Python's email.utils.getaddresses finds on
every line that starts with one of the address fields (From, Sender,
Reply-To, To, Cc, Bcc, Return-Path, Delivered-To, X-Original-To,
Envelope-To, Resent-From/-Sender/-To/-Cc/-Bcc) followed by ":", with its
continuation lines, wherever the line stands, keeping what the /strict
rule takes for an address. The script prints

- for `addrsieve /strict /headers`: the share of the correspondents it
  lists, and the share of its list that are no correspondents;
- for `addrsieve /strict`: how many addresses it lists, and the share of
  them found only in identifier fields (Message-ID, Resent-Message-ID,
  References, In-Reply-To, Content-ID): values that appear nowhere else in
  the store.

With --before, an earlier build is run on the same files and its figures
are printed beside. The stores are read, never changed; nothing is kept.
Example, with Debian's packages golang-github-gatherstars-com-jwz-dev and
libpython3.11-testsuite installed:

    bench/mail_stores.py build/release/addrsieve \\
      ham=/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham \\
      python=/usr/lib/python3.11/test/test_email/data:msg_*.txt
"""

import argparse
import email.utils
import fnmatch
import os
import re
import subprocess
import sys

ADDRESS_FIELDS = {
    "from", "sender", "reply-to", "to", "cc", "bcc", "return-path", "delivered-to",
    "x-original-to", "envelope-to", "resent-from", "resent-sender", "resent-to",
    "resent-cc", "resent-bcc",
}
IDENTIFIER_FIELDS = {"message-id", "resent-message-id", "references", "in-reply-to", "content-id"}

FIELD_LINE = re.compile(rb"^([A-Za-z0-9-]+):")
LOCAL_BYTES = re.compile(r"^[-+_.a-zA-Z0-9'=]+$")
LABEL = re.compile(r"^[a-zA-Z0-9-]{1,63}$")


def strict_address(text):
    """text lower-cased when the /strict rule takes it for one whole address."""
    if len(text) > 254 or text.count("@") != 1:
        return None
    if text[0] in ".-'" or text[-1] in ".-":
        return None
    local, domain = text.split("@")
    if not 1 <= len(local) <= 64 or not LOCAL_BYTES.match(local) or ".." in local:
        return None
    if set(local) <= set("0123456789.") and "." in local:
        return None
    labels = domain.split(".")
    if len(labels) < 2:
        return None
    for label in labels:
        if not LABEL.match(label) or label[0] == "-" or label[-1] == "-":
            return None
    top = labels[-1].lower()
    if not ((top.isalpha() and len(top) >= 2) or (top.startswith("xn--") and len(top) > 4)):
        return None
    return text.lower()


def fields(data):
    """(field name in lower case, its value with continuation lines) for each
    header line of data, wherever it stands; and the lines that are no
    identifier field's, joined."""
    found = []
    others = []
    current = None  # the header line being continued, as [name, parts]
    for line in data.split(b"\n"):
        if line[:1] in (b" ", b"\t"):
            if current is not None:
                current[1].append(line)
                if current[0] not in IDENTIFIER_FIELDS:
                    others.append(line)
            else:
                others.append(line)
            continue
        current = None
        match = FIELD_LINE.match(line)
        if match:
            name = match.group(1).decode("ascii").lower()
            current = [name, [line[match.end():]]]
            found.append(current)
        if current is None or current[0] not in IDENTIFIER_FIELDS:
            others.append(line)
    values = [(name, b"\n".join(parts).decode("latin-1")) for name, parts in found]
    return values, b"\n".join(others).decode("latin-1").lower()


def store_files(folder, pattern):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if fnmatch.fnmatch(name, pattern)
                  and os.path.isfile(os.path.join(folder, name)))


def listed(addrsieve, switches, files):
    # The files' names as arguments, in slices short enough for any system.
    result = set()
    for start in range(0, len(files), 500):
        run = subprocess.run([addrsieve, *switches, "--", *files[start:start + 500]],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        if run.returncode not in (0, 2):
            sys.exit(f"{addrsieve} exited with {run.returncode}")
        result.update(line.decode("latin-1") for line in run.stdout.split(b"\r\n") if line)
    return result


def judge(name, files, tools):
    correspondents = set()
    identifier_values = set()
    other_text = []
    for path in files:
        with open(path, "rb") as f:
            values, others = fields(f.read())
        other_text.append(others)
        for field, value in values:
            if field in ADDRESS_FIELDS:
                for _, address in email.utils.getaddresses([value]):
                    kept = strict_address(address.strip())
                    if kept:
                        correspondents.add(kept)
            elif field in IDENTIFIER_FIELDS:
                for token in re.findall(r"[^\s<>,;\"()]+@[^\s<>,;\"()]+", value):
                    identifier_values.add(token.lower())
    elsewhere = "\n".join(other_text)
    print(f"{name}: {len(files)} files, {len(correspondents)} correspondents")
    for label, addrsieve in tools:
        headers = listed(addrsieve, ["/strict", "/headers"], files)
        strict = listed(addrsieve, ["/strict"], files)
        found = len(headers & correspondents)
        others = len(headers - correspondents)
        identifier_only = [a for a in strict
                           if a in identifier_values and a not in elsewhere]
        print(f"  {label}: /strict /headers finds {found} of {len(correspondents)} "
              f"({100 * found / max(len(correspondents), 1):.1f} %), "
              f"{others} others ({100 * others / max(len(headers), 1):.1f} % of its "
              f"{len(headers)}); /strict lists {len(strict)}, "
              f"{len(identifier_only)} only in identifier fields "
              f"({100 * len(identifier_only) / max(len(strict), 1):.1f} %)")
        if os.environ.get("MAIL_STORES_SHOW"):
            for address in sorted(correspondents - headers):
                print(f"    missed: {address}")
            for address in sorted(headers - correspondents):
                print(f"    other: {address}")
            for address in sorted(identifier_only):
                print(f"    identifier: {address}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("addrsieve")
    parser.add_argument("--before", help="an earlier build, run on the same files")
    parser.add_argument("stores", nargs="+", metavar="NAME=FOLDER[:GLOB]")
    args = parser.parse_args()
    tools = [("now", args.addrsieve)]
    if args.before:
        tools.append(("before", args.before))
    for store in args.stores:
        name, _, where = store.partition("=")
        folder, _, pattern = where.partition(":")
        judge(name, store_files(folder, pattern or "*"), tools)


if __name__ == "__main__":
    main()
