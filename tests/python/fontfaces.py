"""TrueType fonts for the text-insertion tests, built with fontTools: small
synthetic faces with chosen metrics, names and character maps, and damaged
variants of a real font."""
import io
import struct

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

LIBERATION_SANS = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"


def liberation_sans():
    with open(LIBERATION_SANS, "rb") as f:
        return f.read()


def _box():
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 500))
    pen.lineTo((400, 500))
    pen.lineTo((400, 0))
    pen.closePath()
    return pen.glyph()


def build_font(chars, glyph_count=None, upem=1000, advance=500, ps_name="Synth-Regular", italic=0.0,
               fixed_pitch=False, glyph_ids=None, cff=False, composite=None, cff2=False):
    """A TrueType font mapping each character of `chars` to its own glyph
    (glyph i + 1, or glyph_ids[c]); `glyph_count` glyphs in all; every advance
    `advance`. `composite` = (glyph, component) makes that glyph a composite
    of the component. With `cff` (`cff2`) the font is OpenType with CFF
    (CFF2) outlines."""
    glyph_ids = dict(glyph_ids or {})
    for i, c in enumerate(chars):
        glyph_ids.setdefault(c, i + 1)
    count = glyph_count or max(glyph_ids.values(), default=0) + 1
    names = [".notdef"] + ["g%d" % i for i in range(1, count)]
    fb = FontBuilder(upem, isTTF=not (cff or cff2))
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({ord(c): names[g] for c, g in glyph_ids.items()})
    if cff or cff2:
        from fontTools.pens.t2CharStringPen import T2CharStringPen

        strings = {}
        for n in names:
            pen = T2CharStringPen(None if cff2 else advance, None, CFF2=cff2)
            pen.moveTo((0, 0))
            pen.lineTo((0, 500))
            pen.lineTo((400, 500))
            pen.closePath()
            strings[n] = pen.getCharString()
        if cff2:
            fb.setupCFF2(strings)
        else:
            fb.setupCFF(ps_name, {"FullName": ps_name}, strings, {})
    else:
        glyphs = {n: _box() for n in names}
        if composite:
            g, part = composite
            comp = Glyph()
            comp.numberOfContours = -1
            c = GlyphComponent()
            c.glyphName, c.x, c.y, c.flags = names[part], 0, 0, 0
            comp.components = [c]
            glyphs[names[g]] = comp
        fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (advance, 0) for n in names})
    fb.setupHorizontalHeader(ascent=int(upem * 0.8), descent=-int(upem * 0.2))
    fb.setupNameTable({"familyName": "Synth", "styleName": "Regular", "psName": ps_name})
    fb.setupOS2(sTypoAscender=int(upem * 0.8), usWinAscent=int(upem * 0.8), usWinDescent=int(upem * 0.2),
                sCapHeight=int(upem * 0.7), version=2)
    fb.setupPost(italicAngle=italic, isFixedPitch=1 if fixed_pitch else 0)
    return save(fb.font)


def save(font):
    buf = io.BytesIO()
    font.save(buf)
    return buf.getvalue()


def collection(*fonts):
    ttc = TTCollection()
    ttc.fonts = [TTFont(io.BytesIO(f)) for f in fonts]
    buf = io.BytesIO()
    ttc.save(buf)
    return buf.getvalue()


def table_record(font, tag):
    """(record position, offset, length) of a table of a single font."""
    count = struct.unpack(">H", font[4:6])[0]
    for i in range(count):
        at = 12 + 16 * i
        if font[at:at + 4] == tag:
            offset, length = struct.unpack(">II", font[at + 8:at + 16])
            return at, offset, length
    raise KeyError(tag)


def replace_table(font, tag, body):
    """The font with table `tag` pointing at `body`, appended at the end."""
    at, _, _ = table_record(font, tag)
    out = bytearray(font)
    while len(out) % 4:
        out.append(0)
    out[at + 8:at + 16] = struct.pack(">II", len(out), len(body))
    return bytes(out + body)


def loca_past_glyf(font):
    """Glyph 36's loca entries point past the end of glyf (long loca)."""
    _, loca, _ = table_record(font, b"loca")
    _, _, glyf_len = table_record(font, b"glyf")
    out = bytearray(font)
    out[loca + 4 * 37:loca + 4 * 38] = struct.pack(">I", glyf_len + 400)
    return bytes(out)


def self_referencing_composite(font):
    """Glyph 36 rewritten as a composite whose only component is itself."""
    _, loca, _ = table_record(font, b"loca")
    _, glyf, _ = table_record(font, b"glyf")
    start = struct.unpack(">I", font[loca + 4 * 36:loca + 4 * 37])[0]
    out = bytearray(font)
    out[glyf + start:glyf + start + 16] = struct.pack(">hhhhhHHbb", -1, 0, 0, 0, 0, 0, 36, 0, 0)
    return bytes(out)


def huge_format12(font):
    """A (3,10) format 12 subtable claiming four billion groups, added in
    front of the font's character maps."""
    sub = struct.pack(">HHIII", 12, 0, 28, 0, 0xFFFFFFFF) + struct.pack(">III", 0x41, 0x41, 36)
    cmap = struct.pack(">HH", 0, 1) + struct.pack(">HHI", 3, 10, 12) + sub
    return replace_table(font, b"cmap", cmap)


def without_outlines(font):
    """The font with its glyf table renamed: a face with no outlines."""
    at, _, _ = table_record(font, b"glyf")
    return font[:at] + b"zzzz" + font[at + 4:]
