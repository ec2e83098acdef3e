#!/usr/bin/env python3
"""How many of the addresses in real documents `addrsieve /strict /decode` finds.

    bench/documents.py ADDRSIEVE [--ugrep] [--runs N] [--show N] [--check]
                       [FILE_OR_FOLDER_OR_GLOB ...]

Each file is told by its first bytes: a zip archive (PK 3 4), markup (after
an optional byte-order mark and white space: <?xml, <!DOCTYPE or <html, in
any case), a PDF ("%PDF-", or gzip holding one), mail (its first line a
header field "Name:" or an mbox "From " line), gzip or other. A zip is put
under EPUB, ODF or OOXML by what it holds (its "mimetype" member, its
"[Content_Types].xml") or else by its name's ending, any other zip under
JAR/WHL/ZIP; markup under HTML; PDF and PDF.gz under PDF; mail under Mail;
gzip and the rest under "other".

The reference text of a file is built here, without addrsieve:

- a zip: every member, read with Python's zipfile; a gzip file: its
  uncompressed bytes. A member that is itself a zip or gzip is opened too,
  up to MAX_NESTING layers one inside another (zip, gzip, PDF and mail each
  count as one); deeper ones are taken as their bytes;
- a PDF: what `pdftotext -q FILE -` prints (poppler-utils), and its bytes
  with every stream that zlib can inflate (FlateDecode, object streams too)
  inflated, the bytes outside streams as they are. A page's content stream
  (a dictionary without /Type, /Subtype or a font's /Length1, or a form's)
  gives pdftotext's text only, not its operators' bytes: a string cut by
  kerning there, "[(press@debian.or)15(g)] TJ", is no address of the text;
- mail: every message (an mbox split on its "From " lines that follow a
  blank line, else one message) as Python's email package reads it: the
  headers of the message and of each of its parts as they are, the
  preamble and epilogue of multipart bodies, each text part's body decoded
  (quoted-printable or base64), and every other part's decoded bytes (and
  those of a text part sent in base64) read as a file of its own, so that
  a PDF, zip or markup attachment gives its text as above;
- every other piece of bytes is taken as it is, and, when it is markup, also
  as its text: character references decoded (html.unescape), tags removed
  (the inline ones in INLINE_TAGS without a trace, any other replaced by a
  line end) and each attribute value on a line of its own, a "mailto:" value
  percent-decoded (urllib.parse.unquote). A piece that starts with a UTF-16
  byte-order mark is also taken as its text in UTF-8, as /decode reads it.

Pieces are separated by blank lines, so that none runs into the next. The
reference addresses are what `ADDRSIEVE /strict -` lists from that text: the
tool's own strict rule decides what an address is, so the figures measure
what the tool reads, not how it judges an address. The tool's list is that of
`ADDRSIEVE /strict /decode FILES...`. For each kind, and for all the files in
one run, the script prints the files, the reference addresses, how many of
them the tool lists (target: at least 95 %), how many it lists that are not
in the reference (target: at most 2 % of its list), and the median time of
the tool's run over the kind's files.

Over the PDF row's files, `pdftotext -q FILE -` is timed too, once a file, in
the same rounds as the tool (a PDF.gz is uncompressed beforehand, untimed,
and pdftotext reads that copy), and a line under the table gives its time
and the tool's as a share of it (target: at most 0.5).

--ugrep also runs `ugrep -z` (members of zip archives and gzip files
searched, nested ones too) with an address pattern over the same files in
the same rounds, judges what it prints through `ADDRSIEVE /strict -` the same
way, and prints the tool's time as a share of ugrep's (medians).

With no file given, the set is found under /usr/share: up to 40 files of
each kind by their names' endings, spread over the sorted paths
(bench/documents.sh installs a chosen set and names it). Patterns with *, ?
or [ are expanded here (** for any depth); folders are read whole. Each file
is read once, whatever name leads to it. Nothing is written but temporary
files, removed at the end.
"""

import argparse
import email.parser
import email.policy
import glob
import html
import io
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile
import zlib

KINDS = ["EPUB", "ODF", "OOXML", "JAR/WHL/ZIP", "HTML", "PDF", "Mail", "other"]

# How many layers (zip, gzip, PDF or mail) are opened one inside another: a
# file's own is the first.
MAX_NESTING = 4

# Tags that stand inside a run of text: removed without a trace, so that
# "a@<span>b</span>.org" reads as "a@b.org". Any other tag ends a line.
INLINE_TAGS = {
    "a", "abbr", "b", "code", "em", "font", "i", "small", "span", "strong", "tt", "u",
    "text:a", "text:span", "w:hyperlink", "w:r", "w:rpr", "w:t",
}

# A pattern comparable to what the tool takes as an address: bytes of a
# local part, "@", a domain with at least one full stop. What it prints is
# judged by `/strict` like everything else.
UGREP_PATTERN = r"[-+_.'=A-Za-z0-9]+@[-A-Za-z0-9]+(\.[-A-Za-z0-9]+)+"
UGREP_FLAGS = ["-z", f"--zmax={MAX_NESTING}", "-o", "-h", "-a", "-U", "--no-messages"]

# Names' endings for the set found when no file is given.
DEFAULT_ENDINGS = {
    "EPUB": (".epub",),
    "ODF": (".odt", ".ods", ".odp", ".odg"),
    "OOXML": (".docx", ".xlsx", ".pptx"),
    "JAR/WHL/ZIP": (".jar", ".whl", ".zip"),
    "HTML": (".html", ".xhtml"),
    "PDF": (".pdf", ".pdf.gz"),
    "Mail": (".eml", ".mbox"),
    "other": ("changelog.Debian.gz",),
}
DEFAULT_PER_KIND = 40
NOTES_SHOWN = 20

# The kind of a zip that has no member to tell it, by its name.
ZIP_ENDINGS = {
    "EPUB": (".epub",),
    "ODF": tuple(f".{a}{b}" for a in ("od", "ot") for b in "bcfgimpst"),
    "OOXML": (".docx", ".docm", ".dotx", ".xlsx", ".xlsm", ".pptx", ".pptm"),
}

# The most bytes one member (or gzip file) may inflate to here, as it is
# held in memory, and the most reference text one file may give: real
# documents come nowhere near either.
PIECE_LIMIT = 512 << 20
FILE_LIMIT = 1 << 30

ZIP_MAGIC = b"PK\x03\x04"
GZIP_MAGIC = b"\x1f\x8b"
UTF8_BOM = b"\xef\xbb\xbf"
UTF16_BOMS = {b"\xff\xfe": "utf-16-le", b"\xfe\xff": "utf-16-be"}
MARKUP_STARTS = (b"<?xml", b"<!doctype", b"<html")
PDF_MAGIC = b"%PDF-"
SEPARATOR = b"\n\n"

# One token of markup: a comment, a CDATA section (its text in group 1), a
# declaration or processing instruction, or a tag (group 2 "/" for an end
# tag, group 3 its name, group 4 its attributes). An unclosed one runs to the
# end. Each alternative starts differently, so the search is linear.
TOKEN = re.compile(
    r"<!--.*?(?:-->|\Z)"
    r"|<!\[CDATA\[(.*?)(?:\]\]>|\Z)"
    r"|<[!?][^>]*>?"
    r"|<(/?)([A-Za-z_][-\w.:]*)((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>?",
    re.S,
)
ATTRIBUTE = re.compile(r"""[^\s=/>"']+\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+))""")

# Where a stream's data starts: the keyword "stream" (not the end of
# "endstream") and its line end.
STREAM = re.compile(rb"(?<![A-Za-z])stream\r?\n")
# How much of a stream is handed to zlib at a time: a damaged stream loses
# at most this much of what it had inflated to.
STREAM_CHUNK = 16 << 10

# The first line of mail: a header field's name (printable ASCII but ":",
# no space) and ":", or an mbox "From " line.
MAIL_START = re.compile(rb"From |[\x21-\x39\x3b-\x7e]+:")
# Where an mbox's next message starts: a "From " line after a blank line.
MBOX_FROM = re.compile(rb"\n\r?\n(?=From )")


def is_markup(data):
    head = data[:64]
    if head.startswith(UTF8_BOM):
        head = data[3:64 + 3]
    head = head.lstrip(b" \t\r\n\f")
    return head[:9].lower().startswith(MARKUP_STARTS)


def is_mail(data):
    return MAIL_START.match(data) is not None


def is_pdf(data):
    return data.startswith(PDF_MAGIC)


def raw_bytes(text):
    """The bytes behind a str that the email package decoded from bytes
    (ASCII, anything else as surrogates)."""
    return text.encode("utf-8", errors="surrogateescape")


def markup_text(text):
    """The text of markup (a str): the text between tags with its character
    references decoded, inline tags removed and others made line ends, then
    every attribute value on a line of its own."""
    parts = []
    values = []
    position = 0
    for token in TOKEN.finditer(text):
        parts.append(html.unescape(text[position:token.start()]))
        position = token.end()
        if token.group(1) is not None:
            parts.append(token.group(1))
        elif token.group(3) is not None:
            if token.group(3).lower() not in INLINE_TAGS:
                parts.append("\n")
            for attribute in ATTRIBUTE.finditer(token.group(4)):
                value = html.unescape(next(v for v in attribute.groups() if v is not None))
                if value.lstrip()[:7].lower() == "mailto:":
                    value = urllib.parse.unquote(value)
                values.append(value)
        else:
            parts.append("\n")
    parts.append(html.unescape(text[position:]))
    return "".join(parts) + "\n" + "\n".join(values)


def inflate_gzip(data):
    """The uncompressed bytes of every gzip member in data, as far as they
    could be read (at most PIECE_LIMIT), and whether all of it could."""
    out = []
    length = 0
    while data[:2] == GZIP_MAGIC:
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            out.append(inflater.decompress(data, PIECE_LIMIT - length + 1))
        except zlib.error:
            return b"".join(out), False
        length += len(out[-1])
        if length > PIECE_LIMIT:
            return b"".join(out)[:PIECE_LIMIT], False
        if not inflater.eof:
            return b"".join(out), False
        data = inflater.unused_data
    return b"".join(out), not data.strip(b"\0")


class Reference:
    """Writes the reference text of files to one file, counting what could
    not be read. scratch is a folder for the PDFs handed to pdftotext."""

    def __init__(self, out, scratch):
        self.out = out
        self.scratch = scratch
        self.unread = []  # (file, what could not be read)
        self.left = 0  # what the file being read may still add

    def add_file(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.left = FILE_LIMIT
        self.piece(path, data, 0, path_on_disk=path)
        if self.left < 0:
            self.unread.append((path, f"its text past {FILE_LIMIT >> 20} MiB"))

    def piece(self, name, data, nesting, path_on_disk=None):
        """data read as a file of its own kind; path_on_disk names the file
        that holds exactly these bytes, if there is one."""
        if nesting >= MAX_NESTING:
            self.text(data)
        elif data.startswith(ZIP_MAGIC):
            self.zip_members(name, data, nesting + 1)
        elif data.startswith(GZIP_MAGIC):
            inner, whole = inflate_gzip(data)
            if not whole:
                self.unread.append((name, "damaged, or inflating to more than this script "
                                          "reads"))
            self.piece(name + " > (gzip)", inner, nesting + 1)
        elif is_pdf(data):
            self.pdf(name, data, path_on_disk)
        elif is_mail(data):
            self.mail(name, data, nesting + 1)
        else:
            self.text(data)

    def zip_members(self, name, data, nesting):
        try:
            archive = zipfile.ZipFile(io.BytesIO(data))
        except (zipfile.BadZipFile, OSError, ValueError) as error:
            # Not readable as a zip at all: its bytes are what there is.
            self.unread.append((name, f"not read as a zip ({error})"))
            self.text(data)
            return
        with archive:
            for info in archive.infolist():
                if self.left < 0:
                    break
                if info.is_dir():
                    continue
                if info.file_size > PIECE_LIMIT:
                    self.unread.append((f"{name} > {info.filename}",
                                        f"{info.file_size} bytes, more than this script reads"))
                    continue
                try:
                    member = archive.read(info)
                except (zipfile.BadZipFile, NotImplementedError, RuntimeError,
                        OSError, ValueError, zlib.error, EOFError) as error:
                    self.unread.append((f"{name} > {info.filename}", str(error)))
                    continue
                self.piece(f"{name} > {info.filename}", member, nesting)

    def pdf(self, name, data, path_on_disk):
        """What pdftotext prints, then the bytes with their streams
        inflated."""
        if path_on_disk is None:
            path = os.path.join(self.scratch, "piece.pdf")
            with open(path, "wb") as f:
                f.write(data)
        else:
            path = path_on_disk
        try:
            run = subprocess.run(["pdftotext", "-q", path, "-"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, check=False)
        except FileNotFoundError:
            sys.exit("pdftotext (Debian's poppler-utils) is needed for the text of PDFs")
        if path_on_disk is None:
            os.unlink(path)
        if run.returncode != 0:
            self.unread.append((name, f"pdftotext exited with {run.returncode}"))
        self.write(run.stdout)
        del run
        self.pdf_streams(name, data)

    def pdf_streams(self, name, data):
        """The bytes of a PDF, each stream that zlib inflates as its
        inflated bytes (a piece of its own), the rest as it is."""
        view = memoryview(data)
        start = 0  # of the bytes not yet written
        position = 0  # where the next stream is looked for
        damaged = 0
        while True:
            found = STREAM.search(data, position)
            if found is None:
                break
            body = found.end()
            inflated, used, whole = inflate_stream(view, body)
            if used == 0:
                # Not zlib's data (another filter, or none): bytes as they are.
                position = body
                continue
            damaged += not whole
            self.write(data[start:body])
            if not is_content_stream(data[max(0, found.start() - 4096):found.start()]):
                self.write(inflated)
            del inflated
            start = position = body + used
        self.write(data[start:])
        if damaged:
            self.unread.append((name, "streams damaged, cut or inflating to more than "
                                      f"this script reads: {damaged}"))

    def mail(self, name, data, nesting):
        """Each message of an mbox, or the one message."""
        starts = [0]
        if data.startswith(b"From "):
            starts += [found.end() for found in MBOX_FROM.finditer(data)]
        ends = starts[1:] + [len(data)]
        parser = email.parser.BytesParser(policy=email.policy.compat32)
        for number, (start, end) in enumerate(zip(starts, ends), 1):
            if self.left < 0:
                break
            message = parser.parsebytes(data[start:end])
            label = f"{name} > message {number}" if len(starts) > 1 else name
            self.message(label, message, nesting)

    def message(self, name, message, nesting):
        """The headers of a message and of its parts as they are, the
        preamble and epilogue of multipart bodies, text bodies decoded, any
        other body read as a file."""
        for number, part in enumerate(message.walk()):
            if self.left < 0:
                break
            lines = [part.get_unixfrom() or ""]
            lines += [f"{field}: {value}" for field, value in part.raw_items()]
            self.write(raw_bytes("\n".join(lines)))
            if part.is_multipart():
                for extra in (part.preamble, part.epilogue):
                    if extra:
                        self.write(raw_bytes(extra))
                continue
            body = part.get_payload(decode=True)
            if body is None:
                continue
            encoding = str(part.get("Content-Transfer-Encoding", "")).strip().lower()
            if part.get_content_maintype() == "text" and encoding != "base64":
                self.write(body)
            else:
                filename = part.get_filename()
                label = f"{name} > part {number}" + (f" {filename}" if filename else "")
                self.piece(label, body, nesting)

    def text(self, data):
        """data as it is; UTF-16 with a byte-order mark also as its text in
        UTF-8; markup (in UTF-8, or in that UTF-16) also as its text."""
        self.write(data)
        if data[:2] in UTF16_BOMS:
            data = data[2:].decode(UTF16_BOMS[data[:2]], errors="replace").encode("utf-8")
            self.write(data)
        if is_markup(data):
            start = len(UTF8_BOM) if data.startswith(UTF8_BOM) else 0
            text = data[start:].decode("utf-8", errors="surrogateescape")
            self.write(markup_text(text).encode("utf-8", errors="surrogateescape"))

    def write(self, data):
        if self.left < 0:
            return
        self.left -= len(data)
        if self.left < 0:
            data = data[:len(data) + self.left]
        self.out.write(data)
        self.out.write(SEPARATOR)


OBJECT_START = re.compile(rb"\d+\s+\d+\s+obj\b")


def is_content_stream(before):
    """Whether the dictionary before a stream keyword (in the bytes before it,
    from its object's start) is a page's or a form's content: no /Type, no
    /Subtype but /Form, no font's /Length1."""
    starts = list(OBJECT_START.finditer(before))
    if not starts:
        return False
    dictionary = before[starts[-1].end():]
    subtype = re.search(rb"/Subtype\s*/(\w+)", dictionary)
    if subtype is not None:
        return subtype.group(1) == b"Form"
    return re.search(rb"/(Type|Length1)(?![A-Za-z0-9])", dictionary) is None


def inflate_stream(view, body):
    """The bytes that zlib inflates from view[body:] (at most PIECE_LIMIT),
    how many bytes of view it used (0: not zlib's data at all) and whether
    it reached the stream's end."""
    inflater = zlib.decompressobj()
    out = []
    length = 0
    used = 0
    while body + used < len(view):
        chunk = view[body + used:body + used + STREAM_CHUNK]
        try:
            out.append(inflater.decompress(chunk, PIECE_LIMIT - length + 1))
        except zlib.error:
            return b"".join(out), used, False
        length += len(out[-1])
        if length > PIECE_LIMIT or inflater.unconsumed_tail:
            return b"".join(out)[:PIECE_LIMIT], used + len(chunk), False
        if inflater.eof:
            return b"".join(out), used + len(chunk) - len(inflater.unused_data), True
        used += len(chunk)
    return b"".join(out), used, False


def kind_of(path):
    with open(path, "rb") as f:
        head = f.read(64)
    if head.startswith(ZIP_MAGIC):
        try:
            with zipfile.ZipFile(path) as archive:
                names = set(archive.namelist())
                mimetype = b""
                if "mimetype" in names:
                    mimetype = archive.read("mimetype")[:64]
        except (zipfile.BadZipFile, NotImplementedError, RuntimeError, OSError,
                ValueError, zlib.error, EOFError):
            return "JAR/WHL/ZIP"
        if mimetype.startswith(b"application/epub+zip"):
            return "EPUB"
        if mimetype.startswith(b"application/vnd.oasis.opendocument."):
            return "ODF"
        if "[Content_Types].xml" in names:
            return "OOXML"
        # Made without the member that names the kind: the name says it.
        for kind, endings in ZIP_ENDINGS.items():
            if path.lower().endswith(endings):
                return kind
        return "JAR/WHL/ZIP"
    if is_markup(head):
        return "HTML"
    if is_pdf(head):
        return "PDF"
    if head.startswith(GZIP_MAGIC):
        with open(path, "rb") as f:
            inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
            try:
                inner = inflater.decompress(f.read(1 << 16), len(PDF_MAGIC))
            except zlib.error:
                inner = b""
        return "PDF" if is_pdf(inner) else "other"
    if is_mail(head):
        return "Mail"
    return "other"


def parse_list(list_bytes):
    return {line.rstrip(b"\r").decode("utf-8", errors="surrogateescape")
            for line in list_bytes.split(b"\n") if line.rstrip(b"\r")}


def strict_list(tool, text_path):
    """What `tool /strict -` lists from the file at text_path."""
    with open(text_path, "rb") as text:
        run = subprocess.run([tool, "/strict", "-"], stdin=text, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, check=False)
    if run.returncode not in (0, 2):
        sys.exit(f"{tool} /strict - exited with {run.returncode}: "
                 f"{run.stderr.decode(errors='replace').strip()}")
    return parse_list(run.stdout)


def slices(files, size=1000):
    return [files[start:start + size] for start in range(0, len(files), size)]


class Command:
    """One command over a set of files, run in slices of at most 1,000
    names; its list, warnings and exit codes come from its first run."""

    def __init__(self, name, argv, files, scratch, accept):
        self.name = name
        self.argv = argv
        self.files = files
        self.output = os.path.join(scratch, "out")
        self.accept = accept
        self.times = []
        self.found = b""
        self.messages = []
        self.codes = set()

    def run(self, keep):
        total = 0.0
        for part in slices(self.files):
            if os.path.exists(self.output):
                os.unlink(self.output)
            with open(self.output, "wb") as out:
                started = time.perf_counter()
                run = subprocess.run([*self.argv, *part], stdout=out, stderr=subprocess.PIPE,
                                     check=False)
                total += time.perf_counter() - started
            if run.returncode not in self.accept:
                sys.exit(f"{self.name} exited with {run.returncode} on {len(part)} files: "
                         f"{run.stderr.decode(errors='replace').strip()[:2000]}")
            if keep:
                with open(self.output, "rb") as out:
                    self.found += out.read()
                self.messages += run.stderr.decode(errors="replace").splitlines()
                self.codes.add(run.returncode)
        if not keep:
            self.times.append(total)

    def median(self):
        return statistics.median(self.times)


class EachFile:
    """pdftotext over a set of PDFs, once a file, its text to a scratch
    file; timed like a Command. A PDF.gz is uncompressed to a scratch copy
    first (untimed), which pdftotext then reads."""

    name = "pdftotext"

    def __init__(self, files, scratch):
        self.output = os.path.join(scratch, "pdftotext.txt")
        self.times = []
        self.failed = 0  # files on which pdftotext exited with an error
        self.files = []
        copies = os.path.join(scratch, "pdf")
        os.makedirs(copies, exist_ok=True)
        for number, path in enumerate(files):
            with open(path, "rb") as f:
                data = f.read()
            if data.startswith(GZIP_MAGIC):
                path = os.path.join(copies, f"{number}.pdf")
                with open(path, "wb") as f:
                    f.write(inflate_gzip(data)[0])
            self.files.append(path)

    def run(self, keep):
        total = 0.0
        failed = 0
        for path in self.files:
            with open(self.output, "wb") as out:
                started = time.perf_counter()
                run = subprocess.run(["pdftotext", "-q", path, "-"], stdout=out,
                                     stderr=subprocess.DEVNULL, check=False)
                total += time.perf_counter() - started
            failed += run.returncode != 0
        if keep:
            self.failed = failed
        else:
            self.times.append(total)

    def median(self):
        return statistics.median(self.times)


def expand(arguments):
    """The files the arguments name: patterns expanded, folders walked, links
    to files kept under the name given, each file once."""
    files = []
    seen = set()

    def add(path):
        real = os.path.realpath(path)
        if os.path.isfile(real) and real not in seen:
            seen.add(real)
            files.append(path)

    for argument in arguments:
        if os.path.isdir(argument):
            for folder, subfolders, names in os.walk(argument):
                subfolders.sort()
                for name in sorted(names):
                    add(os.path.join(folder, name))
        elif os.path.lexists(argument) or not glob.has_magic(argument):
            if not os.path.isfile(argument):
                print(f"not a file, passed over: {argument}", file=sys.stderr)
            add(argument)
        else:
            matches = sorted(glob.glob(argument, recursive=True))
            if not matches:
                print(f"no file matches {argument}", file=sys.stderr)
            for match in matches:
                add(match)
    return files


def default_set():
    """Up to DEFAULT_PER_KIND files of each kind by name under /usr/share,
    spread over the sorted list of the candidates."""
    found = {kind: [] for kind in DEFAULT_ENDINGS}
    for folder, subfolders, names in os.walk("/usr/share"):
        subfolders.sort()
        for name in sorted(names):
            for kind, endings in DEFAULT_ENDINGS.items():
                if name.lower().endswith(endings) or name.endswith(endings):
                    found[kind].append(os.path.join(folder, name))
                    break
    chosen = []
    for kind in DEFAULT_ENDINGS:
        candidates = found[kind]
        step = max(1, len(candidates) / DEFAULT_PER_KIND)
        chosen += [candidates[int(i * step)]
                   for i in range(min(DEFAULT_PER_KIND, len(candidates)))]
    return chosen


def share(part, whole):
    return f"{100 * part / whole:.1f} %" if whole else "-"


def main():
    parser = argparse.ArgumentParser(
        description="How many addresses in real documents addrsieve /strict /decode finds.")
    parser.add_argument("addrsieve")
    parser.add_argument("files", nargs="*", metavar="FILE_OR_FOLDER_OR_GLOB")
    parser.add_argument("--ugrep", action="store_true",
                        help="also time ugrep -z over the same files and judge its finds")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each command")
    parser.add_argument("--show", type=int, default=0, metavar="N",
                        help="list up to N addresses missed and listed beyond the reference")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when a kind misses the 95 %% or 2 %% target")
    args = parser.parse_intermixed_args()
    tool = os.path.realpath(args.addrsieve)
    runs = max(1, args.runs)

    files = expand(args.files) if args.files else default_set()
    # The tool takes * and ? in a name as wildcards: such names cannot be
    # handed to it one by one.
    wild = [path for path in files if "*" in path or "?" in path]
    for path in wild:
        print(f"a wildcard in its name, passed over: {path}", file=sys.stderr)
    files = [path for path in files if path not in wild]
    if not files:
        sys.exit("no files to read")

    by_kind = {kind: [] for kind in KINDS}
    for path in files:
        by_kind[kind_of(path)].append(path)
    kinds = [kind for kind in KINDS if by_kind[kind]]
    groups = [(kind, by_kind[kind]) for kind in kinds]
    groups.append(("all", [path for kind in kinds for path in by_kind[kind]]))

    rows = []
    notes = []
    missed_targets = []
    with tempfile.TemporaryDirectory(prefix="documents.") as scratch:
        references = {}
        started = time.perf_counter()
        for kind in kinds:
            text_path = os.path.join(scratch, "reference.txt")
            with open(text_path, "wb") as out:
                reference = Reference(out, scratch)
                for path in by_kind[kind]:
                    reference.add_file(path)
            references[kind] = strict_list(tool, text_path)
            notes += [f"{kind}: the reference could not read {name}: {why}"
                      for name, why in reference.unread]
        references["all"] = set().union(*(references[kind] for kind in kinds))
        reference_seconds = time.perf_counter() - started

        for group, group_files in groups:
            commands = [Command("addrsieve", [tool, "/strict", "/decode", "--"], group_files,
                                scratch, (0, 2))]
            if args.ugrep:
                # 1: nothing found; 2: some file could not be read (and the
                # others were searched).
                commands.append(Command("ugrep", ["ugrep", *UGREP_FLAGS, "-e", UGREP_PATTERN,
                                                  "--"], group_files, scratch, (0, 1, 2)))
            timed = list(commands)
            if group == "PDF":
                pdftotext = EachFile(group_files, scratch)
                timed.append(pdftotext)
            for command in timed:
                command.run(keep=True)
            # Timed rounds, the commands taking turns, each round starting
            # with the next one.
            for round_number in range(runs):
                for index in range(len(timed)):
                    timed[(round_number + index) % len(timed)].run(keep=False)
            reference_set = references[group]
            row = {"group": group, "files": len(group_files), "reference": len(reference_set)}
            for command in commands:
                if command.name == "addrsieve":
                    listed = parse_list(command.found)
                    row["warnings"] = len([m for m in command.messages if m.strip()])
                    row["codes"] = "/".join(str(c) for c in sorted(command.codes))
                else:
                    if 2 in command.codes:
                        notes.append(f"{group}: ugrep could not read every file (exit code 2)")
                    text_path = os.path.join(scratch, "ugrep.txt")
                    with open(text_path, "wb") as out:
                        out.write(command.found)
                    listed = strict_list(tool, text_path)
                found = listed & reference_set
                beyond = listed - reference_set
                row[command.name] = {"found": len(found), "beyond": len(beyond),
                                     "listed": len(listed), "seconds": command.median(),
                                     "missed": sorted(reference_set - listed),
                                     "extra": sorted(beyond)}
            if group == "PDF":
                row["pdftotext"] = {"seconds": pdftotext.median(), "failed": pdftotext.failed}
            tool_row = row["addrsieve"]
            if tool_row["found"] < 0.95 * row["reference"] or \
                    tool_row["beyond"] > 0.02 * tool_row["listed"]:
                missed_targets.append(group)
            rows.append(row)

    print(f"addrsieve: {tool}; {len(files)} files; the reference took "
          f"{reference_seconds:.1f} s to build; times are medians of {runs} runs")
    header = ("| kind | files | in the reference | addrsieve finds | share | "
              "listed beyond it | share | exit | warnings | addrsieve time |")
    rule = "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|"
    if args.ugrep:
        header += " ugrep finds | share | ugrep beyond | ugrep time | addrsieve / ugrep |"
        rule += "---:|---:|---:|---:|---:|"
    print(header)
    print(rule)
    for row in rows:
        tool_row = row["addrsieve"]
        line = (f"| {row['group']} | {row['files']} | {row['reference']} | "
                f"{tool_row['found']} | {share(tool_row['found'], row['reference'])} | "
                f"{tool_row['beyond']} | {share(tool_row['beyond'], tool_row['listed'])} | "
                f"{row['codes']} | {row['warnings']} | {tool_row['seconds']:.3f} s |")
        if args.ugrep:
            ugrep_row = row["ugrep"]
            line += (f" {ugrep_row['found']} | {share(ugrep_row['found'], row['reference'])} | "
                     f"{ugrep_row['beyond']} | {ugrep_row['seconds']:.3f} s | "
                     f"{tool_row['seconds'] / ugrep_row['seconds']:.2f} |")
        print(line)
    print("targets: addrsieve finds at least 95 % of the reference, at most 2 % of its "
          "list is beyond it: " + (f"missed by {', '.join(missed_targets)}"
                                   if missed_targets else "met"))
    for row in rows:
        if "pdftotext" in row:
            pdf_row = row["pdftotext"]
            ratio = row["addrsieve"]["seconds"] / pdf_row["seconds"]
            print(f"PDF: pdftotext -q FILE - over the same {row['files']} files, once a "
                  f"file: {pdf_row['seconds']:.3f} s; addrsieve {row['addrsieve']['seconds']:.3f} "
                  f"s, {ratio:.2f} of pdftotext's time (target: at most 0.5)"
                  + (f"; pdftotext failed on {pdf_row['failed']} files"
                     if pdf_row["failed"] else ""))
    for note in notes[:NOTES_SHOWN]:
        print(note)
    if len(notes) > NOTES_SHOWN:
        print(f"... and {len(notes) - NOTES_SHOWN} more pieces the reference could not read")
    if args.show:
        for row in rows:
            if row["group"] == "all":
                continue
            for name in ("addrsieve", "ugrep"):
                if name not in row:
                    continue
                for label in ("missed", "extra"):
                    listed = row[name][label]
                    if listed:
                        print(f"{row['group']}, {name}, {label} ({len(listed)}): "
                              + " ".join(listed[:args.show]))
    return 1 if args.check and missed_targets else 0


if __name__ == "__main__":
    sys.exit(main())
