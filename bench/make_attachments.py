#!/usr/bin/env python3
"""Writes bench/fixtures/attachments.eml, a small mail whose addresses are
found only by reading its parts the way /decode does.

    bench/make_attachments.py [OUTPUT]

The mail (CRLF line ends throughout) is multipart/mixed with three parts:

- text/plain in quoted-printable: "jane.doe@example.org" broken by a soft
  line break right before its "@" ("jane.doe=" CRLF "@example.org"), and
  "mary@example.net" with its "@" written "=40";
- minutes.pdf in base64: a one-page PDF (Helvetica) whose only address is
  drawn by a Flate-compressed content stream with a TJ array whose kerning
  numbers (-20, -30) are no gaps: "pdf.author@example.com";
- notes.epub in base64: a zip holding "mimetype" (stored, first),
  META-INF/container.xml, content.opf and one XHTML page (deflated) with
  "epub&#64;example.net".

Its headers name sender@example.org and recipient@example.org, so the six
addresses of the mail, as `addrsieve /strict /decode` should list them, are:

    epub@example.net
    jane.doe@example.org
    mary@example.net
    pdf.author@example.com
    recipient@example.org
    sender@example.org

None of the four in the body shows in the mail's bytes as they are. The
output is the same on every run (fixed dates in the zip, zlib at level 9).
"""

import base64
import io
import os
import sys
import zipfile
import zlib

CRLF = b"\r\n"
BOUNDARY = b"=_fixture_boundary_42"
ZIP_DATE = (2024, 3, 1, 9, 30, 0)

CONTENT = b"BT /F1 12 Tf 72 720 Td [(pdf)-20(.author)-30(@example.com)] TJ ET\n"


def pdf():
    """A minimal one-page PDF: catalog, pages, page, font, the compressed
    content stream, an information dictionary; the cross-reference table
    gives every object's offset."""
    stream = zlib.compress(CONTENT, 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
        b" /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica"
        b" /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream)
        + stream + b"\nendstream",
        b"<< /Title (Minutes of the meeting) /Producer (make_attachments.py)"
        b" /CreationDate (D:20240301093000Z) >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n" % (len(objects) + 1)
    out += b"0000000000 65535 f \n"
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, len(objects), xref))
    return bytes(out)


def epub():
    """A small EPUB: its mimetype stored and first, the rest deflated."""
    members = [
        ("mimetype", b"application/epub+zip", zipfile.ZIP_STORED),
        ("META-INF/container.xml",
         b'<?xml version="1.0" encoding="UTF-8"?>\n'
         b'<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">\n'
         b'  <rootfiles>\n'
         b'    <rootfile full-path="OEBPS/content.opf"'
         b' media-type="application/oebps-package+xml"/>\n'
         b'  </rootfiles>\n'
         b'</container>\n', zipfile.ZIP_DEFLATED),
        ("OEBPS/content.opf",
         b'<?xml version="1.0" encoding="UTF-8"?>\n'
         b'<package xmlns="http://www.idpf.org/2007/opf" version="3.0"'
         b' unique-identifier="id">\n'
         b'  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
         b'    <dc:identifier id="id">urn:uuid:6f1c5e2a-0b7d-4c39-9a51-2d8e4f7a1c00'
         b'</dc:identifier>\n'
         b'    <dc:title>Meeting notes</dc:title>\n'
         b'    <dc:language>en</dc:language>\n'
         b'    <meta property="dcterms:modified">2024-03-01T09:30:00Z</meta>\n'
         b'  </metadata>\n'
         b'  <manifest>\n'
         b'    <item id="notes" href="notes.xhtml" media-type="application/xhtml+xml"/>\n'
         b'  </manifest>\n'
         b'  <spine><itemref idref="notes"/></spine>\n'
         b'</package>\n', zipfile.ZIP_DEFLATED),
        ("OEBPS/notes.xhtml",
         b'<?xml version="1.0" encoding="UTF-8"?>\n'
         b'<!DOCTYPE html>\n'
         b'<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en">\n'
         b'<head><title>Meeting notes</title></head>\n'
         b'<body>\n'
         b'  <h1>Meeting notes</h1>\n'
         b'  <p>Questions about these notes go to epub&#64;example.net.</p>\n'
         b'</body>\n'
         b'</html>\n', zipfile.ZIP_DEFLATED),
    ]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, ZIP_DATE)
            info.compress_type = method
            info.create_system = 3
            info.external_attr = 0o644 << 16
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def base64_lines(data):
    text = base64.b64encode(data)
    return CRLF.join(text[start:start + 76] for start in range(0, len(text), 76))


def attachment(content_type, name, data):
    return CRLF.join([
        b"--" + BOUNDARY,
        b"Content-Type: " + content_type + b'; name="' + name + b'"',
        b'Content-Disposition: attachment; filename="' + name + b'"',
        b"Content-Transfer-Encoding: base64",
        b"",
        base64_lines(data),
    ])


def mail():
    headers = [
        b"From: Fixture Sender <sender@example.org>",
        b"To: recipient@example.org",
        b"Subject: Minutes and notes of the meeting",
        b"Date: Fri, 01 Mar 2024 09:30:00 +0000",
        b"MIME-Version: 1.0",
        b'Content-Type: multipart/mixed; boundary="' + BOUNDARY + b'"',
    ]
    text = CRLF.join([
        b"--" + BOUNDARY,
        b"Content-Type: text/plain; charset=utf-8",
        b"Content-Transfer-Encoding: quoted-printable",
        b"",
        b"Hello,",
        b"",
        b"the minutes and the notes of Friday's meeting are attached. Questions ab=",
        b"out the minutes go to Jane, at jane.doe=",
        b"@example.org, and about the budget to mary=40example.net (the treasurer)=",
        b".",
        b"",
        b"Gr=C3=BC=C3=9Fe,",
        b"the secretary",
    ])
    parts = [
        CRLF.join(headers),
        b"",
        b"This is a multi-part message in MIME format.",
        b"",
        text,
        attachment(b"application/pdf", b"minutes.pdf", pdf()),
        attachment(b"application/epub+zip", b"notes.epub", epub()),
        b"--" + BOUNDARY + b"--",
        b"",
    ]
    return CRLF.join(parts)


def main():
    here = os.path.dirname(os.path.realpath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "fixtures",
                                                                "attachments.eml")
    data = mail()
    with open(output, "wb") as f:
        f.write(data)
    print(f"{output}: {len(data)} bytes")


if __name__ == "__main__":
    main()
