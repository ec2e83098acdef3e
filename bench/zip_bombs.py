#!/usr/bin/env python3
"""Writes the archive bombs that bench/bombs.sh reads, in seconds.

    bench/zip_bombs.py FOLDER [--zeros-mib N] [--overlap-members N]
                       [--kernel-mib N] [--nesting N] [--verify]

- zeros.zip: first.txt ("x first@a.example.com"), then zeros.bin, one member
  inflating to N MiB of zeros (10 GiB by default, ZIP64 sizes), then
  last.txt ("after@b.example.org"). The deflate data of 1 MiB of zeros is
  made once and repeated: it ends with a full flush, so it refers to nothing
  before it and ends on a byte boundary, and copies of it follow one another
  as one stream; the CRC of the whole is combined from the CRC of 1 MiB.
- overlap.zip: first.txt, then N members whose data overlap, then last.txt.
  Member i's compressed data is a stored deflate block that quotes member
  i+1's local header, then runs on into member i+1's own data, down to the
  last member, whose data is a kernel inflating to K MiB of zeros. So each
  member's data holds the next member's local header, every member inflates
  to the kernel's zeros (and the headers after it), and the archive inflates
  to about N x K MiB though it holds one kernel.
- nested.zip: a zip nested N deep (10 by default): level N's zip holds
  levelN.txt ("levelN@example.org") and, but for the deepest, the zip of
  level N+1.

--verify reads every member back where the central directory (read by
Python's zipfile) places it, and checks its length and CRC (for zeros.zip,
an inflation of all its zeros: give a small --zeros-mib). Nothing but the
three files is written.
"""

import argparse
import io
import os
import struct
import sys
import zipfile
import zlib

MIB = 1 << 20
FIRST = b"x first@a.example.com\n"
LAST = b"after@b.example.org\n"
DOS_TIME = 0
DOS_DATE = (2024 - 1980) << 9 | 1 << 5 | 1  # 1 January 2024
NESTED_DATE = (2024, 1, 1, 0, 0, 0)


def gf2_times(matrix, vector):
    total = 0
    row = 0
    while vector:
        if vector & 1:
            total ^= matrix[row]
        vector >>= 1
        row += 1
    return total


def gf2_square(matrix):
    return [gf2_times(matrix, matrix[row]) for row in range(32)]


# ZERO_BYTES[k]: the operator that appends 2^k zero bytes to a CRC-32.
ZERO_BYTES = []


def zero_bytes_operator(k):
    if not ZERO_BYTES:
        operator = [0xEDB88320] + [1 << row for row in range(31)]  # one zero bit
        for _ in range(3):
            operator = gf2_square(operator)
        ZERO_BYTES.append(operator)
    while len(ZERO_BYTES) <= k:
        ZERO_BYTES.append(gf2_square(ZERO_BYTES[-1]))
    return ZERO_BYTES[k]


def crc32_combine(crc1, crc2, length2):
    """The CRC-32 of A followed by B, from CRC(A), CRC(B) and B's length, as
    zlib's crc32_combine computes it: CRC(A) with B's length of zero bytes
    appended, one power-of-two operator per bit of the length, then CRC(B)."""
    k = 0
    while length2 > 0:
        if length2 & 1:
            crc1 = gf2_times(zero_bytes_operator(k), crc1)
        length2 >>= 1
        k += 1
    return crc1 ^ crc2


def local_header(name, crc, compressed, size, method=8, zip64=False):
    extra = b""
    if zip64:
        extra = struct.pack("<HHQQ", 1, 16, size, compressed)
        compressed = size = 0xFFFFFFFF
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, 0, method,
                       DOS_TIME, DOS_DATE, crc, compressed, size, len(name),
                       len(extra)) + name + extra


def central_header(name, crc, compressed, size, offset, method=8):
    extra = b""
    if size >= 0xFFFFFFFF:
        extra = struct.pack("<HHQ", 1, 8, size)
        size = 0xFFFFFFFF
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45 if extra else 20,
                       45 if extra else 20, 0, method, DOS_TIME, DOS_DATE, crc, compressed,
                       size, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra


def end_of_directory(entries, directory_offset, directory_size):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, directory_size,
                       directory_offset, 0)


class Archive:
    """A zip written member by member into a file: local headers and data as
    given, the central directory at the end."""

    def __init__(self, out):
        self.out = out
        self.directory = []

    def position(self):
        return self.out.tell()

    def member(self, name, data):
        """A small member, deflated."""
        packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
        packed = packer.compress(data) + packer.flush()
        crc = zlib.crc32(data)
        self.directory.append(central_header(name, crc, len(packed), len(data),
                                             self.position()))
        self.out.write(local_header(name, crc, len(packed), len(data)))
        self.out.write(packed)

    def finish(self):
        start = self.position()
        for entry in self.directory:
            self.out.write(entry)
        self.out.write(end_of_directory(len(self.directory), start, self.position() - start))


def zeros_block():
    """Raw deflate data of 1 MiB of zeros that needs nothing before it and
    ends on a byte boundary (a full flush): copies of it make one stream."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    return packer.compress(bytes(MIB)) + packer.flush(zlib.Z_FULL_FLUSH)


def final_block():
    """An empty final block of fixed codes: the end of a deflate stream."""
    return zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS).flush()


def zeros_crc(mib):
    """The CRC-32 of mib MiB of zeros."""
    crc = 0
    part = zlib.crc32(bytes(MIB))
    part_length = MIB
    while mib:
        if mib & 1:
            crc = crc32_combine(crc, part, part_length)
        part = crc32_combine(part, part, part_length)
        part_length *= 2
        mib >>= 1
    return crc


def write_zeros(path, mib):
    block = zeros_block()
    tail = final_block()
    size = mib * MIB
    compressed = len(block) * mib + len(tail)
    crc = zeros_crc(mib)
    with open(path, "wb") as out:
        archive = Archive(out)
        archive.member(b"first.txt", FIRST)
        name = b"zeros.bin"
        archive.directory.append(central_header(name, crc, compressed, size, out.tell()))
        out.write(local_header(name, crc, compressed, size, zip64=True))
        # Large writes of the repeated block: a few MiB at a time.
        batch = block * 1024
        for _ in range(mib // 1024):
            out.write(batch)
        out.write(block * (mib % 1024))
        out.write(tail)
        archive.member(b"last.txt", LAST)
        archive.finish()


def write_overlap(path, members, kernel_mib):
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    kernel = packer.compress(bytes(kernel_mib * MIB)) + packer.flush()
    names = [b"%05d.bin" % index for index in range(members)]
    # From the last member back to the first: each one's local header holds
    # its CRC and sizes, which depend on the headers of the members after it.
    headers = [b""] * members
    crc = zeros_crc(kernel_mib)
    size = kernel_mib * MIB
    compressed = len(kernel)
    sizes = [None] * members
    for index in reversed(range(members)):
        if index < members - 1:
            quoted = headers[index + 1]
            crc = crc32_combine(zlib.crc32(quoted), crc, size)
            size += len(quoted)
            compressed += 5 + len(quoted)
        headers[index] = local_header(names[index], crc, compressed, size)
        sizes[index] = (crc, compressed, size)
    with open(path, "wb") as out:
        archive = Archive(out)
        archive.member(b"first.txt", FIRST)
        for index in range(members):
            crc, compressed, size = sizes[index]
            archive.directory.append(central_header(names[index], crc, compressed, size,
                                                    out.tell()))
            out.write(headers[index])
            if index < members - 1:
                # A stored block, not the last, whose bytes are the next
                # member's local header.
                length = len(headers[index + 1])
                out.write(struct.pack("<BHH", 0, length, length ^ 0xFFFF))
        out.write(kernel)
        archive.member(b"last.txt", LAST)
        archive.finish()


def write_nested(path, depth):
    inner = None
    for level in range(depth, 0, -1):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            # Fixed dates, so that the same bytes come out every time;
            # deflated, so that no level's address shows in the bytes of the
            # level around it.
            archive.writestr(zipfile.ZipInfo(f"level{level}.txt", NESTED_DATE),
                             f"level{level}@example.org\n", zipfile.ZIP_DEFLATED)
            if inner is not None:
                archive.writestr(zipfile.ZipInfo(f"level{level + 1}.zip", NESTED_DATE), inner,
                                 zipfile.ZIP_DEFLATED)
        inner = buffer.getvalue()
    with open(path, "wb") as out:
        out.write(inner)


def read_member(data, info):
    """The bytes member info inflates to, read from its local header on, as
    the central directory places it: zipfile's own reading refuses members
    whose data overlap (in the Pythons that look for them)."""
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    packed = data[start:start + info.compress_size]
    if info.compress_type == zipfile.ZIP_STORED:
        return packed
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    out = inflater.decompress(packed) + inflater.flush()
    if not inflater.eof:
        sys.exit(f"{info.filename}: the deflate data does not end")
    return out


def verify(path, data=None):
    """Every member read back, nested zips too, its length and CRC checked;
    returns the members and the bytes they inflate to. The zeros member is
    inflated a piece at a time, so give small sizes."""
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
    members = 0
    total = 0
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            if info.filename == "zeros.bin":
                length, crc = inflate_counting(data, info)
            else:
                member = read_member(data, info)
                length, crc = len(member), zlib.crc32(member)
                if info.filename.endswith(".zip"):
                    inner_members, inner_total = verify(f"{path} > {info.filename}", member)
                    members += inner_members
                    total += inner_total
            if length != info.file_size or crc != info.CRC:
                sys.exit(f"{path}: {info.filename} inflates to {length} bytes with CRC "
                         f"{crc:08x}, not {info.file_size} with {info.CRC:08x}")
            members += 1
            total += length
    return members, total


def inflate_counting(data, info):
    """The length and CRC of what a member inflates to, inflated 8 MiB at a
    time."""
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    packed = memoryview(data)[start:start + info.compress_size]
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    length = 0
    crc = 0
    while packed and not inflater.eof:
        piece = inflater.decompress(packed, 8 * MIB)
        length += len(piece)
        crc = zlib.crc32(piece, crc)
        packed = inflater.unconsumed_tail
    if not inflater.eof:
        sys.exit(f"{info.filename}: the deflate data does not end")
    return length, crc


def main():
    parser = argparse.ArgumentParser(description="Writes zeros.zip, overlap.zip, nested.zip.")
    parser.add_argument("folder")
    parser.add_argument("--zeros-mib", type=int, default=10240)
    parser.add_argument("--overlap-members", type=int, default=2000)
    parser.add_argument("--kernel-mib", type=int, default=16)
    parser.add_argument("--nesting", type=int, default=10)
    parser.add_argument("--verify", action="store_true")
    args = parser.parse_args()
    if args.zeros_mib < 1 or args.overlap_members < 1 or args.kernel_mib < 1 \
            or args.nesting < 1:
        sys.exit("sizes and counts start at 1")
    paths = [os.path.join(args.folder, name)
             for name in ("zeros.zip", "overlap.zip", "nested.zip")]
    write_zeros(paths[0], args.zeros_mib)
    write_overlap(paths[1], args.overlap_members, args.kernel_mib)
    write_nested(paths[2], args.nesting)
    for path in paths:
        line = f"{os.path.basename(path)}: {os.path.getsize(path)} bytes"
        if args.verify:
            members, total = verify(path)
            line += f", {members} members read back, {total} bytes inflated"
        print(line)


if __name__ == "__main__":
    main()
