#!/usr/bin/python3
# A strict check of a Word package, stricter than what a client needs to open it:
#  - the ZIP reads back with every CRC-32 right;
#  - every XML part parses with namespaces (every prefix declared, every namespace address a
#    valid URI), and every prefix an mc:Ignorable list names is declared where the list stands;
#  - [Content_Types].xml gives every part a content type (an Override or a Default by extension);
#  - every internal relationship target of every relationship part is a part of the package;
#  - _rels/.rels holds exactly one main document relationship, and its target is there;
#  - every attribute of word/document.xml in the relationships namespace (r:id, r:embed, r:link,
#    r:dm, ...) names a relationship of word/_rels/document.xml.rels;
#  - no namespace declaration binds a prefix of the format (w, r, wp, mc, a, pic, v, o, ...) to an
#    address that is not one of the format's but lies a few characters from one (a garbled copy
#    of it, which puts every element of that prefix in a namespace no reader knows).
# A relationship target that is only a fragment ("#bookmark") names a place in the source part,
# not a part.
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
RELATIONSHIPS = (
    '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}',
    '{http://purl.oclc.org/ooxml/officeDocument/relationships}',
)

# The prefixes that the format and Word's own extensions use, with their addresses.
OPENXML = 'http://schemas.openxmlformats.org/'
STRICT = 'http://purl.oclc.org/ooxml/'
WORD = 'http://schemas.microsoft.com/office/word/'
DRAWING = 'http://schemas.microsoft.com/office/drawing/'
FORMAT_PREFIXES = {
    'w': (OPENXML + 'wordprocessingml/2006/main', STRICT + 'wordprocessingml/main'),
    'r': (OPENXML + 'officeDocument/2006/relationships', STRICT + 'officeDocument/relationships'),
    'm': (OPENXML + 'officeDocument/2006/math', STRICT + 'officeDocument/math'),
    'mc': (OPENXML + 'markup-compatibility/2006',),
    've': (OPENXML + 'markup-compatibility/2006',),
    'wp': (OPENXML + 'drawingml/2006/wordprocessingDrawing', STRICT + 'drawingml/wordprocessingDrawing'),
    'a': (OPENXML + 'drawingml/2006/main', STRICT + 'drawingml/main'),
    'pic': (OPENXML + 'drawingml/2006/picture', STRICT + 'drawingml/picture'),
    'c': (OPENXML + 'drawingml/2006/chart', STRICT + 'drawingml/chart'),
    'dgm': (OPENXML + 'drawingml/2006/diagram', STRICT + 'drawingml/diagram'),
    'lc': (OPENXML + 'drawingml/2006/lockedCanvas',),
    'sl': (OPENXML + 'schemaLibrary/2006/main',),
    'v': ('urn:schemas-microsoft-com:vml',),
    'o': ('urn:schemas-microsoft-com:office:office',),
    'w10': ('urn:schemas-microsoft-com:office:word',),
    'x': ('urn:schemas-microsoft-com:office:excel',),
    'wne': (WORD + '2006/wordml',),
    'w14': (WORD + '2010/wordml',),
    'w15': (WORD + '2012/wordml', WORD + '2010/11/wordml'),
    'w16': (WORD + '2018/wordml',),
    'w16cex': (WORD + '2018/wordml/cex',),
    'w16cid': (WORD + '2016/wordml/cid',),
    'w16du': (WORD + '2023/wordml/word16du',),
    'w16sdtdh': (WORD + '2020/wordml/sdtdatahash',),
    'w16se': (WORD + '2015/wordml/symex',),
    'wp14': (WORD + '2010/wordprocessingDrawing',),
    'wpc': (WORD + '2010/wordprocessingCanvas',),
    'wpg': (WORD + '2010/wordprocessingGroup',),
    'wpi': (WORD + '2010/wordprocessingInk',),
    'wps': (WORD + '2010/wordprocessingShape',),
    'a14': (DRAWING + '2010/main',),
    'cx': (DRAWING + '2014/chartex',),
    'aink': (DRAWING + '2016/ink',),
    'am3d': (DRAWING + '2017/model3d',),
    'oel': ('http://schemas.microsoft.com/office/2019/extlst',),
}
# Word's earlier addresses and the rest of the vocabularies it writes: no garbled copies either.
EARLIER_ADDRESSES = (
    WORD + '2007/5/30/wordml', WORD + '2008/9/12/wordml', WORD + '2008/9/16/wordprocessingDrawing',
    WORD + '2008/6/28/wordprocessingCanvas', WORD + '2008/6/28/wordprocessingGroup',
    WORD + '2008/6/28/wordprocessingInk', WORD + '2008/6/28/wordprocessingShape',
    DRAWING + '2015/9/8/chartex', DRAWING + '2015/10/21/chartex', DRAWING + '2016/5/9/chartex',
    DRAWING + '2016/5/10/chartex', DRAWING + '2016/5/11/chartex', DRAWING + '2016/5/12/chartex',
    DRAWING + '2016/5/13/chartex', DRAWING + '2016/5/14/chartex',
    'urn:schemas-microsoft-com:office:powerpoint', 'urn:schemas-microsoft-com:mac:vml',
    'http://schemas.microsoft.com/office/mac/office/2008/main',
)
FORMAT_ADDRESSES = {a for addresses in FORMAT_PREFIXES.values() for a in addresses} | set(EARLIER_ADDRESSES)
# Addresses this close to one of the format's, and not one of them, are garbled copies.
GARBLED_DISTANCE = 3


def parse(data):
    return etree.fromstring(data, etree.XMLParser(resolve_entities=False, huge_tree=True))


def edit_distance(a, b, limit):
    # Levenshtein distance, or limit + 1 once it is known to exceed limit.
    if abs(len(a) - len(b)) > limit:
        return limit + 1
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        if min(current) > limit:
            return limit + 1
        previous = current
    return previous[-1]


def garbled_declaration(tree):
    # The first declaration of a format prefix whose address is a garbled copy of the format's.
    for el in tree.iter():
        if not isinstance(el.tag, str):
            continue
        parent = el.getparent()
        inherited = parent.nsmap if parent is not None else {}
        for prefix, address in el.nsmap.items():
            if inherited.get(prefix) == address or prefix not in FORMAT_PREFIXES or address in FORMAT_ADDRESSES:
                continue
            if any(edit_distance(address, known, GARBLED_DISTANCE) <= GARBLED_DISTANCE for known in FORMAT_ADDRESSES):
                return prefix, address
    return None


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
            garbled = garbled_declaration(trees[n])
            if garbled:
                return '%s: prefix %s bound to garbled address %s' % (n, garbled[0], garbled[1])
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
            if target.startswith('#'):
                continue
            if target.startswith('/'):
                resolved = target[1:]
            else:
                resolved = posixpath.normpath(posixpath.join(source_folder(n), target))
            if resolved not in present:
                return '%s: target %s is missing' % (n, target)
    document = trees.get('word/document.xml')
    if document is not None:
        rels = trees.get('word/_rels/document.xml.rels')
        ids = set() if rels is None else {r.get('Id') for r in rels.iter(PR + 'Relationship')}
        for el in document.iter():
            if not isinstance(el.tag, str):
                continue
            for name, value in el.attrib.items():
                if name.startswith(RELATIONSHIPS) and value not in ids:
                    return 'word/document.xml: %s of %s names no relationship (%s)' % (
                        etree.QName(name).localname, etree.QName(el).localname, value)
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
