#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus (corpus/format, corpus/calendar, corpus/gdb_session, corpus/elf).

The seeds are the named cases of the console and the calendar in the
harnesses' input layouts, and small images for the ELF loader; run from
verify/fuzz to regenerate them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(kind, name, data):
    d = os.path.join(HERE, "corpus", kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def fmt(name, text, *args):
    words = [(a.encode().ljust(4, b"\0")[:4] if isinstance(a, str) else struct.pack("<I", a & 0xFFFFFFFF))
             for a in args]
    words += [b"\0\0\0\0"] * (8 - len(words))
    write("format", name, b"".join(words) + text.encode())


fmt("date-line", "%2d-%2d-%4d %2d:%02d\n", 2, 28, 2020, 23, 59)
fmt("caption", "First test")
fmt("negatives", "%5d|%05d|%3d|%03d|%2d|%02d", -42, -42, -5, -5, -5, -5)
fmt("int-min", "%d %u %d", -2147483648, 4294967295, -1)
fmt("fill-limit", "%15d|%16d|%17u|%015d|%016d|%16d|%020d", 1, 1, 9, 7, 7, -5, -5)
fmt("long-fields", "%012d|%010d|%025d|%24u", -1234567890, -1234567890, -1234567890, 7)
fmt("hex", "%x %X %8p %08x %010x %9x", 0xDEADBEEF, 0xDEADBEEF, 0x2000, 0x2D, 0xFFFFFFFF, 0xFFFFFFFF)
fmt("chars", "%c%c%2c%c%c", 0x41, 0x17A, 0x42, 0, 10)
fmt("percent", "%%|%5%|100%% done|%d%%%c", -3, 0x41)
fmt("strings", "%5s|%05s|%1s|%s|%0s", "ab", "ab", "abc", "5%d", "")
fmt("errors", "a%qb%-5d%.2d%*d%q%d", 5, 5, 3, 5, 7)
fmt("trailing-percent", "ab%")
fmt("trailing-width", "x%12")
fmt("wide-string", "%300s|", "z")
fmt("width-wraps", "%4294967297d|%99999999999x", 5, 6)


def cal(name, fields=(0,) * 9, tz=21600, daylight=-1, mode=0, magnitude=0):
    fields = list(fields) + [0] * (9 - len(fields))
    write("calendar", name, struct.pack("<9iihBB", *fields, tz, daylight, mode, magnitude))


I32_MAX, I32_MIN = 2**31 - 1, -2**31
u = lambda v: v - 2**32 if v >= 2**31 else v  # a time value as the signed field
cal("mktime-1900", (0, 0, 0, 1, 0, 0))
cal("mktime-leap-second", (60, 59, 23, 28, 1, 50))
cal("mktime-2100-02-29", (0, 0, 0, 29, 1, 200))
cal("mktime-day-0", (0, 0, 0, 0, 0, 0))
cal("mktime-sec-minus-1", (-1, 0, 0, 1, 0, 0))
cal("mktime-last-second", (15, 28, 6, 7, 1, 136))
cal("mktime-month-minus-1", (0, 0, 0, 1, -1, 1))
cal("mktime-sec-int-min", (I32_MIN, 0, 0, 1, 0, 0))
cal("mktime-overflow-step1", (I32_MAX, I32_MAX, 0, 1, 0, 0))
cal("mktime-overflow-step2", (0, I32_MAX, I32_MAX, 1, 0, 0))
cal("mktime-overflow-step3", (0, 0, I32_MAX, I32_MAX, 0, 0))
cal("mktime-overflow-step4a", (0, 0, 0, 5, 12, I32_MAX))
cal("mktime-overflow-walk-forward", (0, 0, 0, 32, 11, I32_MAX))
cal("mktime-overflow-walk-back", (0, 0, 0, -5, 0, I32_MIN))
cal("mktime-year-wraps", (0, 0, 0, 1, 0, I32_MAX - 1000))
cal("mktime-before-year-1", (0, 0, 0, 1, 2, -1901))
# Above tm_year 2147481747 the leap rule is that of the wrapped full year.
cal("mktime-wrapped-leap", (0, 0, 0, 29, 1, 2147481800))
cal("mktime-wrapped-common", (0, 0, 0, 0, 2, 2147481896))
cal("mktime-wrapped-walk-back", (1482394115, -596210042, -4631, -1, -1, I32_MAX - 1))
cal("mktime-daylight-zone", (0, 0, 0, 1, 0, 0, 3, 9, 1), tz=25200, daylight=1)
cal("mktime-zone-0", (0, 0, 0, 1, 0, 0), tz=0, daylight=0)
for v, tz, tag in [(0x5E59551F, 21600, "app"), (0, 21600, "zero"), (u(0xFFFFFFFF), 21600, "max"),
                   (u(0xFFFFAB9E), 21600, "last"), (u(0xFFFFAB9F), 21600, "preset"), (3599, -3600, "below"),
                   (3600, -3600, "lowest"), (u(0xFFFFFFFF), 0, "preset-zone-0"), (12345, I32_MIN, "zone-min"),
                   (u(0x80000000), I32_MAX, "zone-max")]:
    cal("gmtime-" + tag, (v,), tz=tz, mode=1)
for v, tz, tag in [(0, 21600, "zero"), (0x5E59551F, 25200, "zone-25200"), (31535999, 21600, "1900-end"),
                   (u(0xFFFFFFFE), 21600, "last"), (0, 21630, "into-1899"), (u(0xFFFFFFFF), 25200, "preset")]:
    cal("localtime-" + tag, (v,), tz=tz, mode=2)
cal("null-zone-25200", tz=25200, mode=3)


def frame(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) & 0xFF)


def session(name, options, *packets):
    """A client's stream: each packet after the ack of the reply before."""
    write("gdb_session", name, bytes([options]) + b"".join(b"+" + (p if p[:1] in (b"\x03", b"-") else frame(p))
                                                             for p in packets))


SLOW = 0xFC  # chunks of 64 bytes: whole packets
session("attach", SLOW, b"qSupported:multiprocess+;swbreak+;hwbreak+", b"vMustReplyEmpty", b"?",
        b"qXfer:features:read:target.xml:0,ffb", b"qXfer:memory-map:read::0,ffb", b"qAttached", b"qC",
        b"qfThreadInfo", b"qsThreadInfo", b"g", b"p21", b"m20000000,40", b"D")
session("step-break-watch", SLOW, b"s", b"vCont;s:1;c", b"Z1,180,2", b"Z2,20000010,4", b"c", b"z2,20000010,4",
        b"Z3,20000010,2", b"c", b"c", b"z1,180,2", b"vCont;c")
session("load", SLOW, b"vFlashErase:0,800", b"vFlashWrite:0:\x00\x04\x00\x20}\x03\x01",
        b"vFlashWrite:7fe:\x01\x02", b"vFlashDone", b"qRcmd," + b"reset".hex().encode(), b"m0,8", b"c")
session("interrupt", 0x02 | 0x01, b"c", b"\x03", b"?", b"qRcmd," + b"report".hex().encode(), b"k")
session("errors", 0x00, b"m30000000,4", b"mffffffff,ffffffff", b"m20000000,ffffffff", b"M0,4:00000000", b"X20000000,1:}",
        b"G00", b"P99=00", b"Zx,1", b"vFlashWrite:0:\x01", b"qXfer:features:read:x.xml:0,10", b"-")

# ---- ELF loader: small images in the board's layout -------------------------
def elf(name, symbols, sections=True):
    """A two-segment image: code in flash, .data run from SRAM and loaded from flash."""
    code = struct.pack("<II", 0x20000400, 0x9) + bytes.fromhex("fee7 00bf fee7 00bf")
    data = struct.pack("<I", 0x12345678)
    text_off, data_off = 0x100, 0x100 + len(code)
    phdrs = [(1, text_off, 0, 0, len(code), len(code), 5, 4),                        # PT_LOAD, R X
             (1, data_off, 0x20000000, len(code), len(data), len(data) + 4, 6, 4)]   # PT_LOAD, RW
    strtab = b"\0"
    syms = [struct.pack("<IIIBBH", 0, 0, 0, 0, 0, 0)]
    for sym_name, value, size, kind, shndx in symbols:
        syms.append(struct.pack("<IIIBBH", len(strtab), value, size, (1 << 4) | kind, 0, shndx))
        strtab += sym_name.encode() + b"\0"
    symtab = b"".join(syms)
    names = b"\0.text\0.data\0.symtab\0.strtab\0.shstrtab\0"
    body = bytearray(data_off + len(data))
    body[text_off:text_off + len(code)] = code
    body[data_off:] = data
    shdrs = []
    if sections:
        def put(blob):
            at = len(body)
            body.extend(blob)
            return at
        symtab_off, strtab_off, names_off = put(symtab), put(strtab), put(names)
        while len(body) % 4:
            body.append(0)
        shdrs = [(0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                 (1, 1, 6, 0, text_off, len(code), 0, 0, 4, 0),                       # .text
                 (7, 1, 3, 0x20000000, data_off, len(data), 0, 0, 4, 0),              # .data
                 (13, 2, 0, 0, symtab_off, len(symtab), 4, 1, 4, 16),                 # .symtab
                 (21, 3, 0, 0, strtab_off, len(strtab), 0, 0, 1, 0),                  # .strtab
                 (29, 3, 0, 0, names_off, len(names), 0, 0, 1, 0)]                    # .shstrtab
    shoff = len(body) if sections else 0
    ehdr = (b"\x7fELF\x01\x01\x01" + bytes(9) +
            struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0x9, 52, shoff, 0x05000400, 52, 32, len(phdrs),
                        40, len(shdrs), 5 if sections else 0))
    body[0:52] = ehdr
    body[52:52 + 32 * len(phdrs)] = b"".join(struct.pack("<8I", *p) for p in phdrs)
    for sh in shdrs:
        body.extend(struct.pack("<10I", *sh))
    write("elf", name, bytes(body))


FUNC, OBJECT, NOTYPE = 2, 1, 0
elf("plain", [("main", 0x9, 2, FUNC, 1), ("abort", 0xD, 2, FUNC, 1), ("g_data", 0x20000000, 4, OBJECT, 2),
              ("$t", 0x8, 0, NOTYPE, 1)])
elf("mangled", [("_ZN12_GLOBAL__N_18FaultISREv", 0x9, 2, FUNC, 1), ("_Z5abortv", 0xD, 2, FUNC, 1),
                ("C$$EXIT", 0xC, 0, NOTYPE, 1),
                # Demangles to "(anonymous namespace)" alone: a readable name must stay non-empty.
                ("_ZN31_GLOBAL__N_1L16g_ui32UARTPeriphE", 0x20000000, 4, OBJECT, 2)])
elf("no-sections", [], sections=False)
