#!/usr/bin/env python3
"""The window front end is a module beside the program, found through the
program's own path: the window runs from the program or a link to it; a copy
without a usable module says which file and why in one line, exit status 1,
and still runs headless."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

MODULE = "lumivane-window.so"


def system_library():
    """A shared object that loads but has no window entry (this interpreter's libc)."""
    with open("/proc/self/maps") as f:
        for line in f:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libc.so"):
                return path
    return None


def copy_alone(tmp, bin_path, module_bytes=None, module_from=None):
    """A copy of the program in its own folder, with the module given or none."""
    folder = tempfile.mkdtemp(dir=tmp)
    program = os.path.join(folder, "lumivane")
    shutil.copy2(bin_path, program)
    if module_bytes is not None:
        with open(os.path.join(folder, MODULE), "wb") as f:
            f.write(module_bytes)
    if module_from is not None:
        shutil.copy(module_from, os.path.join(folder, MODULE))
    return program


def linked(tmp, bin_path):
    folder = tempfile.mkdtemp(dir=tmp)
    program = os.path.join(folder, "lumivane")
    os.symlink(os.path.abspath(bin_path), program)
    return program


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--testroms", required=True)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    rom = os.path.abspath(os.path.join(args.testroms, "backdrop.sfc"))
    if not os.path.isfile(rom):
        print("window_module: no %s; skipped" % rom)
        return 77
    libc = system_library()
    window = ["--frames", "5", "--no-save", rom]
    # (label, program maker, arguments, exit status, reason in the one line or None for a run)
    cases = [
        ("module beside the program", lambda t: args.bin, window, 0, None),
        ("a link to the program", lambda t: linked(t, args.bin), window, 0, None),
        ("no module", lambda t: copy_alone(t, args.bin), window, 1, "No such file"),
        ("not a shared object", lambda t: copy_alone(t, args.bin, b"not a module\n"), window, 1, ""),
        ("a library without the entry", lambda t: copy_alone(t, args.bin, module_from=libc), window, 1,
         "KvrWindowModuleMain"),
        ("headless without the module", lambda t: copy_alone(t, args.bin),
         ["--headless", "--frames", "5", rom], 0, None),
        ("help without the module", lambda t: copy_alone(t, args.bin), ["--help"], 0, None),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for label, make, argv, status, reason in cases:
            program = make(tmp)
            proc = subprocess.run([program] + argv, cwd=tmp, env=env, capture_output=True, text=True,
                                  timeout=120)
            err = proc.stderr.strip().splitlines()
            problem = None
            if proc.returncode != status:
                problem = "exit %d, not %d" % (proc.returncode, status)
            elif reason is None and "window module" in proc.stderr:
                problem = "the module did not load"
            elif reason is not None:
                where = os.path.join(os.path.dirname(program), MODULE)
                head = "lumivane: cannot load the window module %s: " % where
                if len(err) != 1 or not err[0].startswith(head) or len(err[0]) == len(head):
                    problem = "not one line naming %s and why" % where
                elif reason not in err[0][len(head):]:
                    problem = "the reason lacks %r" % reason
            if "Sanitizer" in proc.stderr or "runtime error" in proc.stderr:
                problem = "sanitizer report"
            print("%-4s %-28s exit %d %s" % ("FAIL" if problem else "ok", label, proc.returncode,
                                             problem or (err[-1] if err else "")))
            failures += problem is not None
    print("window_module: %d passed, %d failed" % (len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
