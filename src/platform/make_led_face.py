#!/usr/bin/python3
"""Makes the panels' LED face led.ttf from a DSEG 7-segment face.

DSEG draws the decimal point as a dot of zero width in the gap between two
digits, so small that at the panels' size "246.98" reads as "24698". Here the
dot is made larger and gets a place of its own between the digits.

The SIL Open Font License reserves the name "DSEG" to the original, so the
changed face is renamed; its copyright and license notices are kept.

usage: make_led_face.py SOURCE.ttf OUT.ttf
"""
import sys

from fontTools.ttLib import TTFont

POINT_SCALE = 1.8       # the dot's size against the original
POINT_SIDE_GAP = 0.25   # blank each side of the dot, as a share of its width
FAMILY = "TGF LED7"     # a family name of its own: the DSEG name is reserved


def widen_point(font):
    glyph_name = font.getBestCmap()[ord(".")]
    glyf = font["glyf"]
    glyph = glyf[glyph_name]
    if glyph.isComposite() or glyph.numberOfContours <= 0:
        raise SystemExit(f"the point of {glyph_name!r} is not a simple outline")
    x_min, x_max = glyph.xMin, glyph.xMax
    width = (x_max - x_min) * POINT_SCALE
    gap = width * POINT_SIDE_GAP
    coords = glyph.coordinates
    for i, (x, y) in enumerate(coords):
        coords[i] = (round(gap + (x - x_min) * POINT_SCALE), round(y * POINT_SCALE))
    # Hints written for the small dot would pull the large one out of shape.
    if hasattr(glyph, "program"):
        glyph.program.fromBytecode(b"")
    glyph.recalcBounds(glyf)
    font["hmtx"][glyph_name] = (round(width + 2 * gap), glyph.xMin)


def rename(font):
    style = str(font["name"].getName(2, 3, 1, 0x409) or "Regular")
    names = {
        1: FAMILY,
        3: f"{FAMILY}-{style} (tgfmon, wide decimal point)",
        4: f"{FAMILY} {style}",
        6: f"{FAMILY.replace(' ', '')}-{style}",
        16: FAMILY,
        17: style,
    }
    table = font["name"]
    for record in list(table.names):
        if record.nameID in names:
            table.removeNames(nameID=record.nameID)
    for name_id, text in names.items():
        table.setName(text, name_id, 3, 1, 0x409)
        table.setName(text, name_id, 1, 0, 0)
    version = str(table.getName(5, 3, 1, 0x409) or "")
    table.setName(f"{version}; derived from DSEG for tgfmon: larger decimal point", 5, 3, 1, 0x409)


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    font = TTFont(argv[1])
    widen_point(font)
    rename(font)
    font.save(argv[2])


if __name__ == "__main__":
    main(sys.argv)
