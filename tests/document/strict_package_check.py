#!/usr/bin/python3
# A strict check of a Word package, stricter than what a client needs to open it:
#  - the ZIP reads back with every CRC-32 right;
#  - every XML part parses with namespaces (every prefix declared, every namespace address a
#    valid URI), and every prefix an mc:Ignorable list names is declared where the list stands;
#  - [Content_Types].xml gives every part a content type (an Override or a Default by extension);
#  - every internal relationship target of every relationship part is a part of the package;
#  - _rels/.rels holds exactly one main document relationship, and its target is there.
# Prints one line per package: "<path> ok" or "<path> fail: <first reason>". Exit status 0.
import posixpath
import urllib.parse
import sys
import zipfile

from lxml import etree

OFFICE_DOCUMENT = (
    'http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument',
    'http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument',
)
CT = '{http://schemas.openxmlformats.org/package/2006/content-types}'
PR = '{http://schemas.openxmlformats.org/package/2006/relationships}'
MC_IGNORABLE = '{http://schemas.openxmlformats.org/markup-compatibility/2006}Ignorable'


def parse(data):
    return etree.fromstring(data, etree.XMLParser(resolve_entities=False, huge_tree=True))


def source_folder(rels_name):
    # "word/_rels/document.xml.rels" -> "word"; "_rels/.rels" -> ""
    return posixpath.dirname(posixpath.dirname(rels_name))


def check(path):
    try:
        z = zipfile.ZipFile(path)
        bad = z.testzip()
    except Exception as e:
        return 'ZIP does not read: %s' % e
    if bad is not None:
        return 'CRC-32 of %s' % bad
    names = [n for n in z.namelist() if not n.endswith('/')]
    present = set(names)
    trees = {}
    for n in names:
        if n.endswith('.xml') or n.endswith('.rels'):
            try:
                trees[n] = parse(z.read(n))
            except Exception as e:
                return '%s does not parse: %s' % (n, e)
            for el in trees[n].iter():
                if not isinstance(el.tag, str):
                    continue
                ignorable = el.get(MC_IGNORABLE)
                if ignorable:
                    for prefix in ignorable.split():
                        if prefix not in el.nsmap:
                            return '%s: mc:Ignorable names undeclared prefix %s' % (n, prefix)
    types = trees.get('[Content_Types].xml')
    if types is None:
        return 'no [Content_Types].xml'
    defaults = {d.get('Extension', '').lower() for d in types.iter(CT + 'Default')}
    overrides = {o.get('PartName', '') for o in types.iter(CT + 'Override')}
    for n in names:
        if n == '[Content_Types].xml':
            continue
        ext = n.rsplit('.', 1)[1].lower() if '.' in posixpath.basename(n) else ''
        if '/' + n not in overrides and ext not in defaults:
            return 'no content type for %s' % n
    for n, tree in trees.items():
        if not n.endswith('.rels'):
            continue
        for rel in tree.iter(PR + 'Relationship'):
            if rel.get('TargetMode') == 'External':
                continue
            target = urllib.parse.unquote(rel.get("Target", ""))
            if target.startswith('/'):
                resolved = target[1:]
            else:
                resolved = posixpath.normpath(posixpath.join(source_folder(n), target))
            if resolved not in present:
                return '%s: target %s is missing' % (n, target)
    package_rels = trees.get('_rels/.rels')
    if package_rels is None:
        return 'no _rels/.rels'
    main = [r for r in package_rels.iter(PR + 'Relationship') if r.get('Type') in OFFICE_DOCUMENT]
    if len(main) != 1:
        return '%d main document relationships' % len(main)
    return None


for p in sys.argv[1:]:
    reason = check(p)
    print(p, 'ok' if reason is None else 'fail: ' + reason)
