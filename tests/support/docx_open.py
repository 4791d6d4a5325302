#!/usr/bin/python3
"""python-docx for the tests, macro-enabled packages too: python-docx knows only the plain
document's main part type, so the macro-enabled one is mapped to the same part class, and each
package is opened as the type its [Content_Types].xml names.

Imported by the tests' check scripts (the tests put this folder on PYTHONPATH):
    from docx_open import open_document, opens
or run on packages: prints one line per package, its paragraph texts joined by '|'; exit
status 1 when any package does not open (the error goes to standard error)."""
import sys
import zipfile

import docx
import docx.opc.constants as C
from docx.opc.part import PartFactory
from docx.parts.document import DocumentPart

MACRO = 'application/vnd.ms-word.document.macroEnabled.main+xml'
PLAIN = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml'
PartFactory.part_type_for[MACRO] = DocumentPart


def open_document(path):
    """The package at `path` as python-docx's Document; raises whatever reading it raises."""
    types = zipfile.ZipFile(path).read('[Content_Types].xml').decode('utf-8', 'replace')
    C.CONTENT_TYPE.WML_DOCUMENT_MAIN = MACRO if MACRO in types else PLAIN
    return docx.Document(path)


def opens(path):
    """Whether python-docx opens the package at `path`."""
    try:
        open_document(path)
        return True
    except Exception:  # any failure to open counts
        return False


def main(paths):
    status = 0
    for path in paths:
        try:
            print('|'.join(p.text for p in open_document(path).paragraphs))
        except Exception as error:  # any failure to open counts
            print(f'{path}: {error}', file=sys.stderr)
            print('')
            status = 1
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
