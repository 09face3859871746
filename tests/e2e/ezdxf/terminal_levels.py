"""Writes a drawing with ezdxf: a component and a terminal strip whose levels name database
columns and one name that is no column.

Usage: terminal_levels.py OUT.dwg LEVELNAME
"""
import sys

sys.dont_write_bytecode = True  # no cache files beside the fixtures
from qor_blocks import new_drawing  # noqa: E402


def main(path, level_name):
    doc = new_drawing()
    msp = doc.modelspace()
    comp = msp.add_blockref("HCR1", (10, 20))
    comp.add_attrib("TAGNAME", "-K1 'main'", (10, 20))
    comp.add_attrib("MFG", "ACME", (10, 21))
    comp.set_xdata("QOR_EC", [(1000, "COMP")])
    term = msp.add_blockref("HT0001", (40, 20))
    term.add_attrib("TAGSTRIP", "-X1", (40, 20))
    term.add_attrib("TERM", "4", (40, 21))
    term.set_xdata("QOR_EC", [
        (1000, "TERM"),
        (1002, "{"), (1000, "LEVEL"), (1000, "MFG"), (1000, "PHX"), (1002, "}"),
        (1002, "{"), (1000, "LEVEL"), (1000, level_name), (1000, "red"), (1000, "CAT"),
        (1000, "UT 2,5"), (1002, "}"),
    ])
    doc.saveas(path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
