#!/usr/bin/env bash
# Recovers a package with the real program on a virtual X server with a window manager, in
# Standard and then in Advanced mode, as a user would (recovery_under_xvfb.py: xdotool, then the
# accessibility tree to read the page): main page -> path of the package -> Next -> mode ->
# Next, until "Repairing process completed successfully."; in Advanced mode then Next to the save
# page, Save into a fresh folder, and the saved package must open with python-docx. The package is a copy of a corpus file named .docm (the main page takes only
# such paths). Fails where a tool is missing; the program's lock lies in a folder of this check's
# own, so a copy running elsewhere on the machine changes nothing. DOCM_XVFB_SHOTS=<folder> keeps
# a screenshot of each end.
set -u
program=${1:?usage: recovery_under_xvfb.sh PROGRAM CORPUS-FILE}
source_package=${2:?usage: recovery_under_xvfb.sh PROGRAM CORPUS-FILE}
. "$(dirname "$0")/under_x.sh"
if [ -z "${DOCM_UNDER_XVFB:-}" ]; then
  require_tools xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher openbox xdotool
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"
  /usr/bin/python3 -c 'import docx' 2>/dev/null || fail "python3-docx is not installed"
  run_under_xvfb DOCM_UNDER_XVFB 1024x768 dbus-run-session -- "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QTWEBENGINE_DISABLE_SANDBOX=1
private_tmpdir
/usr/libexec/at-spi-bus-launcher --launch-immediately & pids+=($!)
openbox >/dev/null 2>&1 & pids+=($!)
package="$TMPDIR/recover me.docm"
if [ -f "$source_package" ]; then
  cp "$source_package" "$package"
else
  # Where the corpus is absent: a small package of our own, one paragraph and one picture.
  echo "$source_package is absent; recovering a package made here"
  /usr/bin/python3 - "$package" <<'PY'
import struct, sys, zipfile, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes([200, 40, 40]) * 16 for _ in range(16))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
body = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        '<w:p w:rsidR="00A1B2C3"><w:r><w:t>Recovered paragraph</w:t></w:r></w:p>'
        '<w:sectPr/></w:body></w:document>')
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    # The content types a word processor writes for the parts the repaired package will hold.
    main = "application/vnd.openxmlformats-officedocument.wordprocessingml"
    parts = {"/word/document.xml": "application/vnd.ms-word.document.macroEnabled.main+xml",
             "/word/styles.xml": main + ".styles+xml", "/word/settings.xml": main + ".settings+xml",
             "/word/fontTable.xml": main + ".fontTable+xml", "/word/webSettings.xml": main + ".webSettings+xml",
             "/word/theme/theme1.xml": "application/vnd.openxmlformats-officedocument.theme+xml",
             "/docProps/app.xml": "application/vnd.openxmlformats-officedocument.extended-properties+xml",
             "/docProps/core.xml": "application/vnd.openxmlformats-package.core-properties+xml"}
    z.writestr("[Content_Types].xml",
               '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>'
               + "".join(f'<Override PartName="{n}" ContentType="{t}"/>' for n, t in parts.items()) + "</Types>")
    z.writestr("word/document.xml", body)
    z.writestr("word/media/image1.png", png)
PY
fi
failed=0
for mode in ${DOCM_XVFB_MODES:-standard advanced}; do
  shot=
  [ -n "${DOCM_XVFB_SHOTS:-}" ] && shot="$DOCM_XVFB_SHOTS/$mode.png"
  save=()
  if [ "$mode" = advanced ]; then
    mkdir -p "$TMPDIR/saved here"
    save=(--save-to "$TMPDIR/saved here")
  fi
  /usr/bin/python3 "$(dirname "$0")/recovery_under_xvfb.py" "$program" "$package" "$mode" "${save[@]}" $shot || failed=1
done
[ -f "$package" ] || { echo "FAILED: the source package was touched"; failed=1; }
[ "$failed" -eq 0 ] && echo "2 passed, 0 failed"
exit "$failed"
