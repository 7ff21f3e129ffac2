#!/usr/bin/env python3
"""Decodes a Kelvane settings file ("CPRP", zlib, a little-endian count, then NUL-terminated
key/value pairs) and prints the element tree of its "kelvane" value, one element a line,
indented by depth: the end-to-end check compares that outline. With --write FILE VALUE it
writes such a file instead; with --inputs FILE it prints the input file of each stored job
("job0", "job1", ... under "Session"), one a line, in their order."""
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def decode(path):
    data = open(path, "rb").read()
    if data[:4] != b"CPRP":
        raise SystemExit(f"{path}: starts with {data[:4]!r}, not CPRP")
    body = zlib.decompress(data[4:])
    (count,) = struct.unpack("<I", body[:4])
    fields = body[4:].split(b"\0")
    if len(fields) < 2 * count or fields[2 * count:] not in ([], [b""]):
        raise SystemExit(f"{path}: {count} pairs announced, {len(fields) // 2} NUL-terminated pairs found")
    return {fields[2 * i].decode(): fields[2 * i + 1].decode() for i in range(count)}


def outline(element, depth=0):
    yield "  " * depth + element.tag
    for child in element:
        yield from outline(child, depth + 1)


def encode(path, value):
    """Writes one "kelvane" pair as the program does, to make files of other kinds."""
    pairs = [b"kelvane", value.encode()]
    body = struct.pack("<I", 1) + b"".join(p + b"\0" for p in pairs)
    open(path, "wb").write(b"CPRP" + zlib.compress(body))


def stored_inputs(path):
    root = ET.fromstring(decode(path)["kelvane"])
    session = root.find("Session")
    if session is None:
        raise SystemExit(f"{path}: no Session element")
    for i, job in enumerate(session):
        if job.tag != f"job{i}":
            raise SystemExit(f"{path}: Session child {i} is {job.tag}, expected job{i}")
        location = job.find("AudioFileLocationSet")
        yield "" if location is None else location.get("inputFile", "")


if __name__ == "__main__":
    if sys.argv[1] == "--write":
        encode(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if sys.argv[1] == "--inputs":
        for line in stored_inputs(sys.argv[2]):
            print(line)
        sys.exit(0)
    pairs = decode(sys.argv[1])
    if list(pairs) != ["kelvane"]:
        raise SystemExit(f"keys {list(pairs)}, expected only 'kelvane'")
    root = ET.fromstring(pairs["kelvane"])
    print("\n".join(outline(root)))
    print("version=" + root.get("propertiesFileCreatedWithAppVersion", ""))
