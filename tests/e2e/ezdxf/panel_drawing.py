"""Writes a drawing with ezdxf: COUNT components tagged PREFIX1, PREFIX2, ... with a
manufacturer attribute, and a terminal strip with one terminal per component.

Usage: panel_drawing.py OUT.dwg PREFIX COUNT
"""
import sys

sys.dont_write_bytecode = True  # no cache files beside the fixtures
from qor_blocks import new_drawing  # noqa: E402


def main(path, prefix, count):
    doc = new_drawing()
    msp = doc.modelspace()
    for i in range(1, count + 1):
        comp = msp.add_blockref("HCR1", (10 * i, 20))
        comp.add_attrib("TAGNAME", "%s%d" % (prefix, i), (10 * i, 20))
        comp.add_attrib("MFG", "ACME's %d" % i, (10 * i, 21))
        comp.set_xdata("QOR_EC", [(1000, "COMP")])
        term = msp.add_blockref("HT0001", (10 * i, 40))
        term.add_attrib("TAGSTRIP", "-X1", (10 * i, 40))
        term.add_attrib("TERM", str(i), (10 * i, 41))
        term.set_xdata("QOR_EC", [(1000, "TERM")])
    doc.saveas(path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
