#!/usr/bin/env python3
"""Start-up benchmark: starts the built velmora on a private Xvfb display with a fresh
profile (its own HOME and XDG folders) and measures, from process start to its first
window being mapped (the first window the X server shows), the wall time and the CPU
time the process used; then its resident memory 10 s after the start. Prints the median
of the runs. When nheko is installed it runs too, interleaved with velmora run by run,
and the ratios velmora / nheko are printed.

A window counts when the X server announces its mapping on the root window (no window
manager runs, so top-level windows are the root's children) and its _NET_WM_PID names
the started process; override-redirect windows (menus, tool tips) do not count. The
same rule serves both programs.

    bench/velmora/startup/startup_bench.py [--velmora build/velmora/velmora] [--runs 5]
                                            [--nheko PATH | --no-nheko] [--rss-at 10]
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# --- a little Xlib through ctypes: root substructure events and one window property ----

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
XA_CARDINAL = 6


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


def load_xlib():
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    return x


class MapWatch:
    """Mappings of top-level windows on one display, from the moment it is made."""

    def __init__(self, xlib, display):
        self.x = xlib
        self.dpy = xlib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.pid_atom = xlib.XInternAtom(self.dpy, b"_NET_WM_PID", 0)
        xlib.XSelectInput(self.dpy, xlib.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XSync(self.dpy, 0)

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def window_pid(self, window):
        actual_type, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.dpy, window, self.pid_atom, 0, 1, 0, XA_CARDINAL,
                                           ctypes.byref(actual_type), ctypes.byref(fmt), ctypes.byref(count),
                                           ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value == 1 else None
        self.x.XFree(data)
        return pid

    def wait_for_window_of(self, pid, deadline, alive):
        """Monotonic time when a window of pid was mapped; None at the deadline or exit."""
        fd = self.x.XConnectionNumber(self.dpy)
        event = XEvent()
        while time.monotonic() < deadline and alive():
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type != MAP_NOTIFY or event.xmap.override_redirect:
                    continue
                seen = time.monotonic()
                if self.window_pid(event.xmap.window) == pid:
                    return seen
            select.select([fd], [], [], 0.01)
        return None


# --- the process side -----------------------------------------------------------------

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
                               "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def fresh_environment(display, home):
    env = dict(os.environ)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env.update({"DISPLAY": display, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": runtime, "TMPDIR": home, "QT_QPA_PLATFORM": "xcb"})
    for name in ("WAYLAND_DISPLAY", "QT_QUICK_BACKEND", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    return env


def stop(process):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def measure(xlib, display, program, rss_at):
    """(seconds to the first window, CPU seconds by then, RSS in MB at rss_at seconds)."""
    home = tempfile.mkdtemp(prefix="startup-bench-")
    watch = MapWatch(xlib, display)
    try:
        start = time.monotonic()
        process = subprocess.Popen([program], env=fresh_environment(display, home), cwd=home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            shown = watch.wait_for_window_of(process.pid, start + 60, lambda: process.poll() is None)
            if shown is None:
                raise RuntimeError("%s showed no window (exit status %s)" % (program, process.poll()))
            cpu = cpu_seconds(process.pid)
            time.sleep(max(0.0, start + rss_at - time.monotonic()))
            rss = rss_mb(process.pid)
            return shown - start, cpu, rss
        finally:
            stop(process)
    finally:
        watch.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--velmora", default=os.path.join(root, "build/velmora/velmora"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--nheko", default=shutil.which("nheko"))
    parser.add_argument("--no-nheko", action="store_true")
    parser.add_argument("--rss-at", type=float, default=10.0)
    args = parser.parse_args()
    programs = [("velmora", args.velmora)]
    if args.nheko and not args.no_nheko:
        programs.append(("nheko", args.nheko))
    xlib = load_xlib()
    server, display = start_xvfb()
    results = {name: [] for name, _ in programs}
    try:
        for run in range(args.runs):
            for name, program in programs:
                wall, cpu, rss = measure(xlib, display, program, args.rss_at)
                results[name].append((wall, cpu, rss))
                print("run %d %-8s window %.3f s  cpu %.3f s  rss %.0f MB" % (run + 1, name, wall, cpu, rss),
                      flush=True)
    finally:
        server.terminate()
        server.wait()
    medians = {name: [statistics.median(r[i] for r in rows) for i in range(3)] for name, rows in results.items()}
    print("median of %d runs: time to the first visible window, CPU used by then, RSS at %g s" %
          (args.runs, args.rss_at))
    for name, (wall, cpu, rss) in medians.items():
        print("  %-8s window %.3f s  cpu %.3f s  rss %.0f MB" % (name, wall, cpu, rss))
    if "nheko" in medians:
        v, n = medians["velmora"], medians["nheko"]
        print("ratios velmora / nheko: window %.2f  cpu %.2f  rss %.2f" % (v[0] / n[0], v[1] / n[1], v[2] / n[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
