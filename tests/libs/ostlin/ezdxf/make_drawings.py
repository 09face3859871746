"""Writes test drawings with ezdxf, a DXF library that this project did not write.

Usage: make_drawings.py OUTDIR
Writes OUTDIR/<version>.dwg for a few DXF versions and prints one line
"<version> <name>=<handle>" for every object whose handle the test checks.
"""
import os
import sys

import ezdxf

VERSIONS = ["R12", "R2000", "R2013"]


def say(version, name, entity):
    print(f"{version} {name}={entity.dxf.handle}")


def make(version, path):
    doc = ezdxf.new(version)
    doc.appids.new("QOR_EC")

    wires = doc.layers.add("RED_WIRES")
    wires.set_xdata("QOR_EC", [
        (1000, "WIRETYPE"), (1000, "WIRECOLOR"), (1000, "RED"), (1000, "WIRESIZE"),
        (1000, "2.5"), (1002, "{"), (1000, "USER"), (1000, "NUMBER"), (1070, 2),
        (1000, "VALUE"), (1000, "two's [2]"), (1002, "}"),
    ])
    say(version, "layer", wires)

    for name, tags in [("HCR1", ["TAGNAME", "MFG", "X1TERM", "PINLIST"]),
                       ("HT0001", ["TAGSTRIP", "TERM"]), ("TITLE", ["SH", "IEC_I"]),
                       ("ARROW", ["NOTE"])]:
        block = doc.blocks.new(name)
        for i, tag in enumerate(tags):
            block.add_attdef(tag, (0, i))
    definition = doc.blocks.new("MOTOR_3D")
    definition.add_line((0, 0), (1, 1))
    definition.block.set_xdata("QOR_EC", [
        (1000, "DEF"), (1000, "KEYWORD"), (1000, "MOT"), (1002, "{"), (1000, "ATTS"),
        (1000, "WIDTH"), (1000, "10"), (1002, "}"), (1002, "{"), (1000, "PROPS"),
        (1000, "COLOR"), (1000, "grey"), (1002, "}"),
    ])
    say(version, "definition", definition.block)

    msp = doc.modelspace()
    title = msp.add_blockref("TITLE", (0, 0))
    sh = title.add_attrib("SH", "07", (0, 0))
    title.add_attrib("IEC_I", "PLANT", (0, 1))
    title.set_xdata("QOR_EC", [(1000, "MBLK")])
    say(version, "title", title)
    say(version, "title.SH", sh)

    comp = msp.add_blockref("HCR1", (10, 20))
    comp.add_attrib("TAGNAME", "=PLANT+R1-K1 'main' [a]", (10, 20))
    comp.add_attrib("MFG", "Acme caf\u00e9 \u0416", (10, 21))
    xterm = comp.add_attrib("X1TERM", "", (12.5, 20.25))
    comp.add_attrib("PINLIST", "A1,A2", (10, 22))
    comp.set_xdata("QOR_EC", [
        (1000, "COMP"), (1000, "PAR1_CHLD2"), (1070, 1), (1000, "FLAGS"), (1071, 100000),
        (1002, "{"), (1000, "PIN"), (1000, "TERM"), (1000, "A1"), (1000, "XTERM"),
        (1000, "X1TERM"), (1002, "}"),
    ])
    say(version, "comp", comp)
    say(version, "comp.X1TERM", xterm)

    term = msp.add_blockref("HT0001", (40, 20))
    term.add_attrib("TAGSTRIP", "-X1", (40, 20))
    term.add_attrib("TERM", "4", (40, 21))
    term.set_xdata("QOR_EC", [
        (1000, "TERM"), (1000, "HDLPTR"), (1005, comp.dxf.handle),
        (1002, "{"), (1000, "LEVEL"), (1000, "MFG"), (1000, "PHX"), (1002, "}"),
        (1002, "{"), (1000, "LEVEL"), (1000, "CAT"), (1000, "UT 2,5"), (1002, "}"),
        (1002, "{"), (1000, "JUMPER"), (1000, "JUMPER_ID"), (1000, "J1"), (1000, "CAT"),
        (1000, "FBS"), (1002, "}"),
    ])
    say(version, "term", term)

    plain = msp.add_blockref("ARROW", (60, 0))
    plain.add_attrib("NOTE", "it's [here] (1)", (60, 0))
    say(version, "plain", plain)

    # Two wires by their layer meeting at (10, 0), one open end at (10, 5); a wire by its
    # kind from the component to the terminal.
    w1 = msp.add_line((0, 0), (10, 0), dxfattribs={"layer": "RED_WIRES"})
    w2 = msp.add_line((10, 0), (10, 5), dxfattribs={"layer": "RED_WIRES"})
    w3 = msp.add_line((12.5, 20.25), (40, 20), dxfattribs={"layer": "0"})
    w3.set_xdata("QOR_EC", [
        (1000, "WIRE"), (1000, "WIRENO"), (1000, "101"),
        (1002, "{"), (1000, "CONN"), (1000, "CONNHDL"), (1005, comp.dxf.handle),
        (1000, "XTERMHDL"), (1005, xterm.dxf.handle), (1000, "END"), (1070, 0), (1002, "}"),
        (1002, "{"), (1000, "CONN"), (1000, "CONNHDL"), (1005, term.dxf.handle),
        (1000, "END"), (1070, 1), (1002, "}"),
    ])
    say(version, "w1", w1)
    say(version, "w2", w2)
    say(version, "w3", w3)

    link = msp.add_line((10, 20), (40, 20), dxfattribs={"layer": "LINKS"})
    link.set_xdata("QOR_EC", [(1000, "LINK"), (1000, "PT"), (1005, comp.dxf.handle),
                              (1000, "PT"), (1005, term.dxf.handle)])
    say(version, "link", link)

    fromto = msp.add_point((0, 0))
    fromto.set_xdata("QOR_EC", [
        (1000, "FROMTO"), (1002, "{"), (1000, "WDATA"), (1000, "CONNECTIONS"),
        (1000, "-K1:A1 -> -X1:4"), (1002, "{"), (1000, "FIELD"), (1000, "COMP_HDL"),
        (1005, comp.dxf.handle), (1000, "TERM"), (1000, "A1"), (1002, "}"), (1002, "}"),
    ])
    say(version, "fromto", fromto)

    doc.saveas(path)


def main():
    out = sys.argv[1]
    for version in VERSIONS:
        make(version, os.path.join(out, version + ".dwg"))


if __name__ == "__main__":
    main()
