"""The blocks the ezdxf fixture drawings insert: a component (HCR1: TAGNAME, MFG) and a
terminal (HT0001: TAGSTRIP, TERM), and the application name of the system's extended data."""
import ezdxf


def new_drawing():
    doc = ezdxf.new("R2013")
    doc.appids.new("QOR_EC")
    for name, tags in [("HCR1", ["TAGNAME", "MFG"]), ("HT0001", ["TAGSTRIP", "TERM"])]:
        block = doc.blocks.new(name)
        for i, tag in enumerate(tags):
            block.add_attdef(tag, (0, i))
    return doc
