#!/usr/bin/env python3
"""Runs the mqxreduce host against damaged and hostile input files.

Every file is made here from a small valid image (PIL) or byte by byte. Each
case expects a clear one-line error naming the offending file, its documented
exit status, no crash or sanitizer report, no output or temporary file left
beside the target, an existing target left intact, and a modest peak memory:
an image too large for the library is refused before its pixels are allocated.

    hostile_files.py --tool PATH --group NAME [--work DIR] [--address-limit] [--sanitized]

The group "corpus" runs the committed files of corpus/ instead, each as
corpus/expected.tsv says: its exit status, a text its stderr must hold, and
its peak memory.

MQX_TOOL_WRAPPER (e.g. "valgrind --error-exitcode=99") is put before the tool.
"""
import argparse
import io
import os
import resource
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

from PIL import Image

EX_DATAERR, EX_OSERR = 65, 71
WRAPPER_FAILURE = 99  # the exit status the memcheck wrapper uses for its findings
PEAK_RSS_LIMIT_KB = 512 * 1024
# The bombs must be refused or fail having touched next to nothing. The
# figure includes the interpreter's pages the child starts with; under the
# sanitizers it includes their shadow of the untouched pixel allocation.
BOMB_RSS_LIMIT_KB = 64 * 1024
BOMB_RSS_LIMIT_SANITIZED_KB = 256 * 1024
BOMB_TIMEOUT = 10  # seconds: a pixel buffer being cleared or decoded would take longer
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "runtime error:", "ERROR SUMMARY: 1", "Invalid read", "Invalid write")


# ---------------------------------------------------------------- file makers

def noise_image(width=64, height=48, mode="RGB"):
    data = bytes((x * 37 + y * 91 + (x * y) % 13) & 0xFF
                 for y in range(height) for x in range(width * len(mode)))
    return Image.frombytes(mode, (width, height), data)


def encoded(fmt, **options):
    out = io.BytesIO()
    image = noise_image(mode="P" if fmt == "GIF" else "RGB")
    image.save(out, fmt, **options)
    return out.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(width, height, color_type=2, depth=8, idat=None, extra=b"", interlace=0):
    header = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace)
    if idat is None:
        idat = zlib.compress(b"\0" * 64)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra + png_chunk(b"IDAT", idat) +
            png_chunk(b"IEND", b""))


def jpeg_with_size(width, height, truncate_scan=True):
    """A valid baseline JPEG whose frame header is rewritten to width x height."""
    data = bytearray(encoded("JPEG", quality=80))
    i = 2
    while i + 4 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            data[i + 5:i + 9] = struct.pack(">HH", height, width)
        if marker == 0xDA:  # start of scan: keep only a few bytes of entropy data
            return bytes(data[:i + 2 + length + (16 if truncate_scan else len(data))])
        i += 2 + length
    raise RuntimeError("no scan in the JPEG made by PIL")


def bmp_file(width, height, bits=24, compression=0, pixel_bytes=None, offset=54, header_size=40):
    if pixel_bytes is None:
        stride = (abs(width) * bits + 31) // 32 * 4
        pixel_bytes = b"\x40" * (stride * abs(height))
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                       len(pixel_bytes), 2835, 2835, 0, 0)
    body = info + b"\0" * (offset - 14 - len(info)) + pixel_bytes
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def gif_file(screen_w, screen_h, frame_w=1, frame_h=1, lzw=b"\x02\x02\x4c\x01\x00"):
    head = b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x80, 0, 0)
    table = b"\0\0\0\xff\xff\xff"
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, frame_w, frame_h, 0)
    return head + table + frame + lzw + b"\x3b"


def flip(data, offset, mask=0xFF):
    out = bytearray(data)
    out[offset] ^= mask
    return bytes(out)


def cut(data, fraction):
    return data[:max(1, int(len(data) * fraction))]


# ---------------------------------------------------------------- the cases

def input_cases():
    png = encoded("PNG")
    jpeg = encoded("JPEG", quality=85)
    bmp = encoded("BMP")
    gif = encoded("GIF")
    idat = png.index(b"IDAT")
    return {
        "png": [
            ("truncated in the image data", cut(png, 0.6), EX_DATAERR),
            ("only the signature", png[:8], EX_DATAERR),
            ("a damaged header checksum", flip(png, 29), EX_DATAERR),
            ("a damaged image data checksum", flip(png, idat + 8), EX_DATAERR),
            ("image data that is not zlib", png_file(8, 8, idat=b"\x12\x34" * 40), EX_DATAERR),
            ("width 0", png_file(0, 8), EX_DATAERR),
            ("height 0", png_file(8, 0), EX_DATAERR),
            ("a palette image without a palette", png_file(8, 8, color_type=3), EX_DATAERR),
            ("an invalid bit depth", png_file(8, 8, depth=3), EX_DATAERR),
            ("60000x60000 declared in a tiny file", png_file(60000, 60000), EX_DATAERR),
            # Beyond the limit by the pixel count, not by either side; the
            # first makes a row wider than any image the library takes.
            ("2147483647x2 declared", png_file(0x7FFFFFFF, 2), EX_DATAERR),
            ("65536x65536 declared", png_file(65536, 65536), EX_DATAERR),
            ("a header beyond the format's limit", png_file(0x80000000, 1), EX_DATAERR),
        ],
        "jpeg": [
            ("truncated in the scan", cut(jpeg, 0.5), EX_DATAERR),
            ("only the start marker", jpeg[:3], EX_DATAERR),
            ("garbage after the start marker", jpeg[:2] + bytes(range(256)) * 4, EX_DATAERR),
            ("height 0 in the frame", jpeg_with_size(64, 0, truncate_scan=False), EX_DATAERR),
            ("width 0 in the frame", jpeg_with_size(0, 48, truncate_scan=False), EX_DATAERR),
            ("65500x65500 declared", jpeg_with_size(65500, 65500), EX_DATAERR),
        ],
        "bmp": [
            ("truncated in the pixel rows", cut(bmp, 0.7), EX_DATAERR),
            ("only the file header", bmp[:14], EX_DATAERR),
            ("width 0", bmp_file(0, 4), EX_DATAERR),
            ("height 0", bmp_file(4, 0), EX_DATAERR),
            ("7 bits per pixel", bmp_file(4, 4, bits=7, pixel_bytes=b"\0" * 64), EX_DATAERR),
            ("pixel data offset past the end", bmp_file(4, 4, offset=5000), EX_DATAERR),
            ("100000x100000 declared, no rows", bmp_file(100000, 100000, pixel_bytes=b""), EX_DATAERR),
            ("-2147483648 rows declared", bmp_file(4, -0x80000000, pixel_bytes=b""), EX_DATAERR),
            ("run-length coded 30000x30000 in 40 bytes",
             bmp_file(30000, 30000, bits=8, compression=1, pixel_bytes=b"\0\1" * 20,
                      offset=54 + 1024), EX_DATAERR),
            ("an unknown header size", bmp_file(4, 4, header_size=7), EX_DATAERR),
            # stb would look these colors up in palette entries it never filled.
            ("pixel data offset inside the header",
             bmp_file(4, 4, bits=8, pixel_bytes=b"\1" * 16, offset=47), EX_DATAERR),
            ("an 8-bit index past a palette of 2", bmp_file(
                4, 4, bits=8, pixel_bytes=bytes([0, 1] * 7 + [200, 1]), offset=54 + 8), EX_DATAERR),
            ("a 4-bit index past a palette of 3", bmp_file(
                3, 1, bits=4, pixel_bytes=b"\x12\x30\0\0", offset=54 + 12), EX_DATAERR),
        ],
        "gif": [
            ("truncated in the image data", cut(gif, 0.6), EX_DATAERR),
            ("only the signature", gif[:6], EX_DATAERR),
            ("a screen of 65535x65535", gif_file(65535, 65535), EX_DATAERR),
            ("screen width 0", gif_file(0, 4), EX_DATAERR),
            ("a bad LZW code size", gif_file(2, 2, lzw=b"\x0f\x02\xff\xff\x00"), EX_DATAERR),
            ("a frame that ends without a trailer", gif_file(2, 2)[:-3], EX_DATAERR),
        ],
        "misc": [
            ("an empty file", b"", EX_DATAERR),
            ("text", b"this is not an image\n" * 10, EX_DATAERR),
            ("random bytes", bytes((i * 7919 + 13) & 0xFF for i in range(4096)), EX_DATAERR),
        ],
    }


def progressive_jpeg_with_size(width, height):
    """A progressive JPEG declaring width x height, cut a few bytes into its
    first scan: the decoder wants coefficient buffers for the whole image."""
    out = io.BytesIO()
    noise_image().save(out, "JPEG", quality=80, progressive=True)
    data = bytearray(out.getvalue())
    i = 2
    while i + 4 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            data[i + 5:i + 9] = struct.pack(">HH", height, width)
        if marker == 0xDA:
            return bytes(data[:i + 2 + length + 16])
        i += 2 + length
    raise RuntimeError("no scan in the JPEG made by PIL")


def padded_png(width, height, rows):
    """A gray PNG with image data for only the first rows, padded by a private
    chunk until the file is long enough that its size alone cannot rule the
    image out: the decoder must find the data missing."""
    raw = b"".join(b"\0" + bytes((x * 7 + y) & 0xFF for x in range(width)) for y in range(rows))
    padding = png_chunk(b"prVt", b"\0" * (width * height // 1000))
    return png_file(width, height, color_type=0, idat=zlib.compress(raw), extra=padding)


def bomb_cases():
    """Sizes within the library's limit declared over almost no data. Where a
    format bounds what its data can expand to (PNG, BMP, GIF), the file is
    refused before its pixels are allocated; a JPEG has no such bound, so its
    pixels are allocated uncleared and the decoder fails at the first missing
    row, having touched a few pages. Every case exits quickly with a small
    peak memory; only a JPEG may instead fail to allocate (EX_OSERR: under
    --address-limit, or on a machine that does not overcommit).

    The last field marks cases whose allocation is huge: AddressSanitizer
    poisons the shadow of a freed block, an eighth of its size, so they are
    not run with --sanitized."""
    either = (EX_DATAERR, EX_OSERR)
    return {
        "bombs": [
            ("a 40000x40000 PNG of 100 bytes", png_file(40000, 40000), EX_DATAERR, False),
            ("a 2147483647x1 PNG", png_file(0x7FFFFFFF, 1), EX_DATAERR, False),
            ("an interlaced 40000x40000 PNG", png_file(40000, 40000, interlace=1), EX_DATAERR,
             False),
            ("a 16000x16000 PNG padded past the size bound, data for 40 rows",
             padded_png(16000, 16000, 40), EX_DATAERR, False),
            ("a 46000x46000 JPEG of one scan fragment", jpeg_with_size(46000, 46000), either, True),
            ("a progressive 46000x46000 JPEG", progressive_jpeg_with_size(46000, 46000), either,
             True),
            ("a 40000x40000 GIF screen around a 1x1 frame", gif_file(40000, 40000), EX_DATAERR,
             False),
            ("a 20000x20000 GIF frame over one byte of data", gif_file(20000, 20000, 20000, 20000),
             EX_DATAERR, False),
            ("a 23000x23000 BMP without rows", bmp_file(23000, 23000, pixel_bytes=b""), EX_DATAERR,
             False),
        ],
    }


def palette_cases():
    png_palette = io.BytesIO()
    noise_image(mode="P").save(png_palette, "PNG")
    png_palette = png_palette.getvalue()
    truecolor = encoded("PNG")
    many = "GIMP Palette\n" + "".join("%d %d %d\n" % (i % 256, i // 256, 0) for i in range(257))
    return {
        "palette": [
            ("binary garbage", bytes((i * 31 + 7) & 0xFF for i in range(600)), EX_DATAERR),
            ("an empty file", b"", EX_DATAERR),
            ("a channel above 255", b"GIMP Palette\n300 0 0\n", EX_DATAERR),
            ("a negative channel", b"GIMP Palette\n-1 0 0\n", EX_DATAERR),
            ("a line of two values", b"GIMP Palette\n12 34\n", EX_DATAERR),
            ("words in place of numbers", b"GIMP Palette\nred green blue\n", EX_DATAERR),
            ("no colors", b"GIMP Palette\nName: empty\n# nothing\n", EX_DATAERR),
            ("257 colors", many.encode(), EX_DATAERR),
            ("a NUL inside a line", b"GIMP Palette\n1 2\x003\n", EX_DATAERR),
            ("an indexed PNG cut inside its palette", png_palette[:png_palette.index(b"PLTE") + 10],
             EX_DATAERR),
            ("a truecolor PNG", truecolor, EX_DATAERR),
        ],
    }


# ---------------------------------------------------------------- the corpus

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def corpus_rows():
    """The rows of corpus/expected.tsv: (file, arguments, exit, stderr text,
    peak RSS allowed in KiB)."""
    rows = []
    with open(os.path.join(CORPUS, "expected.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, args, code, message, rss = line.rstrip("\n").split("\t")
            rows.append((name, [] if args == "-" else args.split(), int(code), message,
                         int(rss) * 1024))
    return rows


def sanitizer_caps(rss_limit_kb):
    """The environment that caps a sanitized host's memory as the address
    limit caps a plain one: AddressSanitizer refuses larger blocks (the host
    sees a failed allocation) and ends the process past the RSS limit."""
    env = dict(os.environ)
    caps = "max_allocation_size_mb=3072:allocator_may_return_null=1:hard_rss_limit_mb=%d" % (
        rss_limit_kb // 1024)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), caps]))
    return env


def check_corpus_file(tool, work, name, args, expected, message, rss_limit_kb, address_limit,
                      sanitized):
    """Runs one corpus row; returns its problems, empty when the host behaved."""
    case_dir = tempfile.mkdtemp(dir=work)
    try:
        shutil.copy(os.path.join(CORPUS, name), os.path.join(case_dir, name))
        command = tool_command(tool) + [name, "-o", "out.png", "--quiet"] + args
        env = sanitizer_caps(rss_limit_kb) if sanitized else None
        code, out, err, rss = run_tool(command, case_dir, 60, address_limit, env)
        text = err.decode("utf-8", "replace")
        problems = []
        if code is None or code < 0 or code == WRAPPER_FAILURE:
            problems.append("did not exit by itself (status %s)" % code)
        elif code != expected:
            problems.append("exit status %d, expected %d" % (code, expected))
        if any(mark in text for mark in SANITIZER_MARKS):
            problems.append("sanitizer report")
        if message not in text:
            problems.append("stderr lacks %r" % message)
        if rss > rss_limit_kb and not os.environ.get("MQX_TOOL_WRAPPER"):
            problems.append("peak memory %d MiB, more than %d MiB" % (rss // 1024,
                                                                     rss_limit_kb // 1024))
        written = os.path.join(case_dir, "out.png")
        if expected == 0:
            try:
                with Image.open(written) as image:
                    image.load()
            except (OSError, ValueError) as error:
                problems.append("no readable output: %s" % error)
        if sorted(os.listdir(case_dir)) != sorted([name] + (["out.png"] if expected == 0 else [])):
            problems.append("files beside the input: %s" % sorted(os.listdir(case_dir)))
        if problems:
            problems.append("stderr: " + text.strip()[:400])
        return problems
    finally:
        shutil.rmtree(case_dir, ignore_errors=True)


def run_corpus(tool, work, sanitized, address_limit):
    """Every row of the corpus; returns (passed, failed)."""
    passed = failed = 0
    for name, args, expected, message, rss_kb in corpus_rows():
        # The sanitizers' shadow and quarantine add their own pages.
        limit = max(rss_kb, BOMB_RSS_LIMIT_SANITIZED_KB) if sanitized else rss_kb
        problems = check_corpus_file(tool, work, name, args, expected, message, limit,
                                     address_limit, sanitized)
        label = "corpus: %s %s" % (name, " ".join(args))
        if problems:
            failed += 1
            print("FAIL " + label)
            for problem in problems:
                print("     " + problem)
        else:
            passed += 1
            print("ok   " + label)
    return passed, failed


# ---------------------------------------------------------------- running

def tool_command(tool):
    wrapper = shlex.split(os.environ.get("MQX_TOOL_WRAPPER", ""))
    return wrapper + [tool]


def run_tool(command, cwd, timeout, address_limit, env=None):
    """Returns (exit status or None on time-out, stdout, stderr, peak RSS in KiB)."""
    def limit():
        if address_limit:
            resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                preexec_fn=limit, env=env)
        expired = threading.Event()

        def kill():
            expired.set()
            proc.kill()

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            # wait4 rather than Popen.wait: its figures belong to this child alone.
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if expired.is_set():
            return None, out.read(), b"timed out after %d s" % timeout, usage.ru_maxrss
        return proc.returncode, out.read(), err.read(), usage.ru_maxrss


def check_case(tool, work, name, data, expected, role, output_ext, existing, address_limit, timeout,
               rss_limit_kb):
    """Returns a list of problems, empty when the host behaved."""
    case_dir = tempfile.mkdtemp(dir=work)
    try:
        bad = os.path.join(case_dir, "hostile.bin")
        with open(bad, "wb") as f:
            f.write(data)
        target = "out." + output_ext
        if existing:
            with open(os.path.join(case_dir, target), "wb") as f:
                f.write(b"an earlier result")
        if role == "input":
            args = ["hostile.bin", "-o", target, "--quiet"]
        else:
            noise_image().save(os.path.join(case_dir, "input.png"))
            args = ["input.png", "-o", target, "--palette", "hostile.bin", "--quiet"]
        before = sorted(os.listdir(case_dir))
        code, out, err, rss = run_tool(tool_command(tool) + args, case_dir, timeout, address_limit)
        text = err.decode("utf-8", "replace")
        problems = []
        if code is None:
            problems.append(text)
        elif code < 0:
            problems.append("killed by signal %d" % -code)
        elif code == WRAPPER_FAILURE:
            problems.append("the memory checker reported errors")
        elif code not in expected:
            problems.append("exit status %d, expected %s" % (code, " or ".join(map(str, expected))))
        if any(mark in text for mark in SANITIZER_MARKS):
            problems.append("sanitizer report")
        lines = [line for line in text.splitlines() if line.startswith("mqxreduce: ")]
        if len(lines) != 1 or "hostile.bin" not in lines[0]:
            problems.append("expected one error line naming hostile.bin")
        if out:
            problems.append("wrote to stdout: %r" % out[:80])
        # Under a memory checker the figure is the checker's own.
        if rss > rss_limit_kb and not os.environ.get("MQX_TOOL_WRAPPER"):
            problems.append("peak memory %d MiB, more than %d MiB: pixels allocated or cleared "
                            "before the data was checked" % (rss // 1024, rss_limit_kb // 1024))
        after = sorted(os.listdir(case_dir))
        if after != before:
            problems.append("files changed beside the target: %s -> %s" % (before, after))
        if existing:
            with open(os.path.join(case_dir, target), "rb") as f:
                if f.read() != b"an earlier result":
                    problems.append("the existing output was changed")
        if problems:
            problems.append("stderr: " + text.strip()[:400])
        return problems
    finally:
        shutil.rmtree(case_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--group", required=True)
    parser.add_argument("--work", default=None)
    parser.add_argument("--address-limit", action="store_true",
                        help="run the host under a 3 GiB address-space limit")
    parser.add_argument("--sanitized", action="store_true",
                        help="the host is built with AddressSanitizer: skip the bombs that "
                             "allocate huge blocks, allow for shadow memory")
    args = parser.parse_args()

    if args.group == "corpus":
        tool = os.path.abspath(args.tool) if os.sep in args.tool else args.tool
        work = tempfile.mkdtemp(prefix="mqx-hostile-", dir=args.work)
        try:
            passed, failed = run_corpus(tool, work, args.sanitized, args.address_limit)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("%d passed, %d failed" % (passed, failed))
        return 1 if failed else 0

    groups = {}
    groups.update(input_cases())
    groups.update(bomb_cases())
    groups.update(palette_cases())
    if args.group not in groups:
        parser.error("unknown group %s (have %s)" % (args.group, ", ".join(sorted(groups))))
    tool = os.path.abspath(args.tool) if os.sep in args.tool else args.tool  # runs in a case folder
    role = "palette" if args.group == "palette" else "input"
    wrapped = bool(os.environ.get("MQX_TOOL_WRAPPER"))
    bombs = args.group == "bombs"
    timeout = 1800 if wrapped else BOMB_TIMEOUT if bombs else 120
    rss_limit_kb = PEAK_RSS_LIMIT_KB
    if bombs:
        rss_limit_kb = BOMB_RSS_LIMIT_SANITIZED_KB if args.sanitized else BOMB_RSS_LIMIT_KB
    work = tempfile.mkdtemp(prefix="mqx-hostile-", dir=args.work)
    failed = passed = skipped = 0
    try:
        for index, (name, data, expected, *flags) in enumerate(groups[args.group]):
            if flags and flags[0] and args.sanitized:
                skipped += 1
                print("skip %s: %s (a huge allocation under AddressSanitizer)" % (args.group, name))
                continue
            for existing in (False, True):
                ext = "bmp" if (index + existing) % 2 else "png"
                label = "%s: %s (%s output%s)" % (args.group, name, ext,
                                                  ", replacing a file" if existing else "")
                if isinstance(expected, int):
                    expected = (expected,)
                problems = check_case(tool, work, name, data, expected, role, ext, existing,
                                      args.address_limit, timeout, rss_limit_kb)
                if problems:
                    failed += 1
                    print("FAIL " + label)
                    for problem in problems:
                        print("     " + problem)
                else:
                    passed += 1
                    print("ok   " + label)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
