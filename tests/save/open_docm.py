#!/usr/bin/python3
"""Opens each package given with python-docx, macro-enabled ones too (python-docx knows only the
plain document type, so the macro-enabled main part type is mapped to the same part class), and
prints one line per package: its paragraph texts joined by '|'. Exit status 1 when any package
does not open; the error goes to standard error."""
import sys
import zipfile

import docx
import docx.opc.constants as C
from docx.opc.part import PartFactory
from docx.parts.document import DocumentPart

MACRO = 'application/vnd.ms-word.document.macroEnabled.main+xml'
PLAIN = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml'
PartFactory.part_type_for[MACRO] = DocumentPart

status = 0
for path in sys.argv[1:]:
    try:
        types = zipfile.ZipFile(path).read('[Content_Types].xml').decode('utf-8', 'replace')
        C.CONTENT_TYPE.WML_DOCUMENT_MAIN = MACRO if MACRO in types else PLAIN
        print('|'.join(p.text for p in docx.Document(path).paragraphs))
    except Exception as error:  # any failure to open counts
        print(f'{path}: {error}', file=sys.stderr)
        print('')
        status = 1
sys.exit(status)
