#!/usr/bin/python3
"""Reads the template package with Python's zipfile, an independent reader, and checks what the
program relies on: the 11 parts in package order, all deflated and intact, the 645-byte header
of word/document.xml with its empty body, a macro-enabled main part and no VBA project.
Usage: check_template.py PACKAGE. Exit status 0 when every check holds."""
import sys
import zipfile

PARTS = ["[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
         "word/theme/theme1.xml", "word/settings.xml", "word/fontTable.xml", "word/webSettings.xml",
         "docProps/app.xml", "docProps/core.xml", "word/styles.xml"]
NAMESPACES = [
    ("ve", "http://schemas.openxmlformats.org/markup-compatibility/2006"),
    ("o", "urn:schemas-microsoft-com:office:office"),
    ("r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"),
    ("m", "http://schemas.openxmlformats.org/officeDocument/2006/math"),
    ("v", "urn:schemas-microsoft-com:vml"),
    ("wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"),
    ("w10", "urn:schemas-microsoft-com:office:word"),
    ("w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"),
    ("wne", "http://schemas.microsoft.com/office/word/2006/wordml"),
]
HEADER = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<w:document'
          + "".join(f' xmlns:{p}="{n}"' for p, n in NAMESPACES) + ">").encode()


def check(condition, what):
    if not condition:
        print("template package: " + what, file=sys.stderr)
        sys.exit(1)


z = zipfile.ZipFile(sys.argv[1])
check(z.testzip() is None, "an entry's CRC does not match")
check([i.filename for i in z.infolist()] == PARTS, f"entries {[i.filename for i in z.infolist()]}")
check(all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist()), "an entry is not deflated")
document = z.read("word/document.xml")
check(len(HEADER) == 645 and document.startswith(HEADER), "word/document.xml header")
body = document[len(HEADER):]
check(body.startswith(b"<w:body><w:p ") and body.endswith(b"</w:sectPr></w:body></w:document>"), "body")
check(body.count(b"<w:p ") == 1 and b"<w:t" not in body, "the body is not one empty paragraph")
types = z.read("[Content_Types].xml")
check(b'PartName="/word/document.xml" ContentType="application/vnd.ms-word.document.macroEnabled.main+xml"' in types,
      "not macro-enabled")
for part in ["[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels"]:
    data = z.read(part).lower()
    check(b"vba" not in data and b"numbering" not in data and b"media" not in data,
          f"{part} refers to a VBA project, numbering or media")
sys.exit(0)
