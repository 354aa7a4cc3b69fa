"""Small Type 1 font programs for tests and fuzz seeds: charstrings written
as text ("0 0 hsbw 10 10 rmoveto ... endchar"), encrypted and wrapped in a
plain program with a binary or hexadecimal eexec section."""

OPERATORS = {"hstem": [1], "vstem": [3], "vmoveto": [4], "rlineto": [5], "hlineto": [6], "vlineto": [7],
             "rrcurveto": [8], "closepath": [9], "callsubr": [10], "return": [11], "hsbw": [13], "endchar": [14],
             "rmoveto": [21], "hmoveto": [22], "vhcurveto": [30], "hvcurveto": [31], "seac": [12, 6],
             "sbw": [12, 7], "div": [12, 12], "callothersubr": [12, 16], "pop": [12, 17],
             "setcurrentpoint": [12, 33]}


def type1_charstring(text):
    """A charstring from text: integers in the shortest encoding, operators by name."""
    out = bytearray()
    for token in text.split():
        if token in OPERATORS:
            out += bytes(OPERATORS[token])
            continue
        v = int(token)
        if -107 <= v <= 107:
            out.append(v + 139)
        elif 108 <= v <= 1131:
            out += bytes([(v - 108) // 256 + 247, (v - 108) % 256])
        elif -1131 <= v <= -108:
            out += bytes([(-v - 108) // 256 + 251, (-v - 108) % 256])
        else:
            out += bytes([255]) + (v & 0xFFFFFFFF).to_bytes(4, "big")
    return bytes(out)


def type1_encrypt(data, key):
    out = bytearray()
    for b in data:
        c = b ^ (key >> 8)
        out.append(c)
        key = ((c + key) * 52845 + 22719) & 0xFFFF
    return bytes(out)


def type1_program(glyphs, subrs=(), encoding=None, hexadecimal=False):
    """A Type 1 program with the charstrings `glyphs` ({name: text}), the
    subroutines `subrs` (texts) and its own encoding ({code: name}; none:
    StandardEncoding)."""
    def entry(text):
        data = type1_encrypt(b"xxxx" + type1_charstring(text), 4330)
        return b"%d RD " % len(data) + data
    private = b"abcd dup /Private 8 dict dup begin\n/lenIV 4 def\n/Subrs %d array\n" % len(subrs)
    private += b"".join(b"dup %d " % i + entry(t) + b" NP\n" for i, t in enumerate(subrs))
    private += b"ND\n2 index /CharStrings %d dict dup begin\n" % len(glyphs)
    private += b"".join(b"/%s " % n.encode() + entry(t) + b" ND\n" for n, t in glyphs.items())
    private += b"end\nend\nmark currentfile closefile\n"
    section = type1_encrypt(private, 55665)
    if hexadecimal:
        section = b"\n".join(section[i:i + 32].hex().encode() for i in range(0, len(section), 32))
    if encoding is None:
        enc = b"/Encoding StandardEncoding def\n"
    else:
        enc = b"/Encoding 256 array\n" + b"".join(b"dup %d /%s put\n" % (c, n.encode())
                                                  for c, n in sorted(encoding.items())) + b"readonly def\n"
    return (b"%!PS-AdobeFont-1.0: Test 001.000\n/FontName /Test def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
            + enc + b"currentfile eexec\n" + section)
