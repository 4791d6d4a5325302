#!/usr/bin/python3
"""Recovers a package with the real program as a user would: xdotool types the package's path
into the main page and clicks Next, the mode, Next; once the run's work folder has come and gone
the program's accessibility tree (AT-SPI) must show the status "Repairing process completed
successfully." with Next, and in Advanced mode the same last log line.

The accessibility client connects only after the run: while one is connected, the web view's
first start under Xvfb can stall the page.

With --save-to FOLDER the run goes on as a user's would: Next to the save page, FOLDER typed as
the target, Save; the end notice must name the saved file, which must then be in FOLDER and,
in Advanced mode, open with python-docx.

Usage: recovery_under_xvfb.py PROGRAM PACKAGE standard|advanced [--save-to FOLDER] [SCREENSHOT.png]
Run inside an X server with a window manager and a D-Bus session with the accessibility bus
(recovery_under_xvfb.sh); $TMPDIR is the program's temporary folder.
"""
import glob
import os
import subprocess
import sys
import time

DONE = "Repairing process completed successfully."
# Every wait below ends on its event (a window, a file, a text on the page), however slow a busy
# machine makes it; this only keeps a hang from going on for ever.
WATCHDOG = 600
# Pixel centres on a 780 x 488 page (dialog units x 1.5, y x 1.625).
NEXT = (641, 466)
ADVANCED_MODE = (140, 253)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def page_window(pid, after=None):
    """The visible 780 x 488 window of the program; with `after` (a page window), the page shown
    in its place once it has been hidden."""
    end = time.time() + WATCHDOG
    while time.time() < end:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Brenvoly"],
                             capture_output=True, text=True).stdout.split()
        if after is None or after[0] not in ids:
            for wid in reversed(ids):
                geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", wid).split())
                if (geometry["WIDTH"], geometry["HEIGHT"]) == ("780", "488"):
                    return wid, int(geometry["X"]), int(geometry["Y"])
        time.sleep(0.1)
    raise SystemExit(f"FAILED: no {'next ' if after else ''}page of process {pid} within {WATCHDOG}s")


def focus(window):
    """Activates the page and waits until it has the keyboard focus, so that typing reaches it."""
    xdotool("windowactivate", "--sync", window[0])
    end = time.time() + WATCHDOG
    while time.time() < end:
        if xdotool("getwindowfocus", "-f").strip() == window[0]:
            return
        time.sleep(0.05)
    raise SystemExit(f"FAILED: the page {window[0]} did not get the focus")


def click(window, point):
    wid, x, y = window
    xdotool("mousemove", str(x + point[0]), str(y + point[1]), "click", "1")


def wait_for_run():
    """Waits until the run's folder in the work folder has appeared and gone again (a quick
    run may come and go between two looks: then 3 s of absence count too; the page's end is
    waited for afterwards in any case)."""
    pattern = os.path.join(os.environ["TMPDIR"], "*", "sRecDocmTmp", "*.docm")
    seen = False
    start = time.time()
    while time.time() - start < WATCHDOG:
        present = bool(glob.glob(pattern))
        seen = seen or present
        if not present and (seen or time.time() - start > 3):
            return
        time.sleep(0.02)
    raise SystemExit(f"FAILED: the run did not end within {WATCHDOG}s")


def shown(text):
    """A notice's text as read: the box marks where a path may break (a zero-width space after each
    '/') and keeps a name's spaces together (no-break spaces); both read as the plain text."""
    return text.replace("\u200b", "").replace("\u00a0", " ")


def wait_for_names(pid, roles, done):
    """The page's accessible names once `done(names)` holds for them."""
    end = time.time() + WATCHDOG
    while True:
        names = accessible_names(pid, roles)
        if done(names) or time.time() > end:
            return names
        time.sleep(0.2)


def accessible_names(pid, roles):
    import pyatspi

    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        found = []

        def walk(node):
            try:
                if node.getRoleName() in roles and node.getState().contains(pyatspi.STATE_SHOWING):
                    found.append((node.getRoleName(), node.name))
                # The web view's own tree is not the page's.
                if node.getRoleName() in ("document web", "internal frame"):
                    return
                for i in range(node.childCount):
                    child = node.getChildAtIndex(i)
                    if child is not None:
                        walk(child)
            except Exception:
                pass  # a node that went away while we looked

        walk(app)
        return found
    raise SystemExit(f"FAILED: process {pid} is not on the accessibility bus")


OPEN_DOCM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "docx_open.py")


def save_results(pid, package, mode, folder):
    """Next to the save page, the folder typed into its box (which has the focus), Save; then
    the end notice and the saved file."""
    page = page_window(pid)
    click(page, NEXT)
    save_page = page_window(pid, after=page)
    focus(save_page)
    xdotool("type", "--delay", "2", folder)
    click(save_page, NEXT)  # Save lies where Next lies on the other pages
    stem = os.path.splitext(os.path.basename(package))[0]
    saved = os.path.join(folder, stem + (" (repaired).docm" if mode == "advanced" else " (recovered).html"))
    expected = f'The repaired file was saved as "{saved}".'
    names = wait_for_names(pid, ("label",), lambda names: any(r == "label" and shown(n).startswith(expected)
                                                             for r, n in names))
    if not any(r == "label" and shown(n).startswith(expected) for r, n in names):
        raise SystemExit(f"FAILED: no notice {expected!r} after Save")
    xdotool("key", "Return")  # the notice's OK
    if not os.path.isfile(saved):
        raise SystemExit(f"FAILED: {saved} was not saved")
    if mode == "advanced" and subprocess.run(["/usr/bin/python3", OPEN_DOCM, saved],
                                             stdout=subprocess.DEVNULL).returncode != 0:
        raise SystemExit(f"FAILED: python-docx does not open {saved}")
    print(f"{mode}: saved {saved}")


def main():
    args = sys.argv[1:]
    save_to = ""
    if "--save-to" in args:
        at = args.index("--save-to")
        save_to = args[at + 1]
        del args[at:at + 2]
    program, package, mode = args[:3]
    shot = args[3] if len(args) > 3 else ""
    proc = subprocess.Popen([program])
    try:
        main_page = page_window(proc.pid)
        focus(main_page)
        # The path box has the focus when the main page opens.
        xdotool("type", "--delay", "2", package)
        click(main_page, NEXT)
        mode_page = page_window(proc.pid, after=main_page)
        if mode == "advanced":
            click(mode_page, ADVANCED_MODE)  # handled before the click on Next that follows it
        click(mode_page, NEXT)
        wait_for_run()
        # The run's last steps on the page: the status, Next in place of Stop.
        names = wait_for_names(proc.pid, ("label", "push button", "list item", "table cell", "tree item"),
                               lambda names: ("label", DONE) in names and ("push button", "Next") in names)
        if shot:
            subprocess.run(["import", "-window", "root", shot], check=False)
        if ("label", DONE) not in names:
            raise SystemExit(f"FAILED: {mode}: no status {DONE!r}; showing: {names}")
        if ("push button", "Next") not in names or ("push button", "Stop") in names:
            raise SystemExit(f"FAILED: {mode}: Next not shown in place of Stop; showing: {names}")
        if mode == "advanced" and not any(n == DONE for r, n in names if r != "label"):
            raise SystemExit(f"FAILED: advanced: no log line {DONE!r}; showing: {names}")
        if proc.poll() is not None:
            raise SystemExit("FAILED: the program ended")
        print(f"{mode}: {DONE}")
        if save_to:
            save_results(proc.pid, package, mode, save_to)
    except SystemExit:
        if shot:
            subprocess.run(["import", "-window", "root", shot.replace(".png", "-failed.png")], check=False)
        raise
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
