#!/usr/bin/env python3
"""The real program's CPU with positions as devices give them, over a sweep of cells.

    scripts/measure-fix-sweep.py [-j JOBS] [-s SECONDS] [-w SETTLE] [-c FILTER] [-o TABLE.md] [-k KEEP] [-p PROFILE]
                                 [-S WxH] [-M] PROGRAM

Each cell starts PROGRAM afresh in a virtual display of its own (WxH, 1440x1000 unless -S says; the
program's window takes 9/10 of it, at most 1280x800: 1280x800 there and from 1423x889 up; a window
manager frames and focuses it, as on a desktop, unless -M says none) with a
private home (scripts/program-home.sh), map tiles from a loopback server of its own (one plain picture
for every tile) and every other server a closed port, and replays a walk at 1.4 m/s from an NMEA track
whose HDOP gives the fixes' accuracy (the program takes 5 m times the HDOP). After the my-location
button (a click at the fourth button down the map's right edge), the cell puts the map in its state:

- accuracy: 4.5 m, 49 m, 51 m, 150 m, 2 km;
- dot: centred (as the button leaves it; the walk goes east), 4 pt from the map's right edge (the map
  dragged so, the dot below the buttons' column; the walk goes north, along the edge), crossing the
  right edge in the middle of the window (the dot's speed on screen measured over 10 s after a first
  drag, then dragged so far from the edge that the walk east reaches it then: at the button's zoom
  for coarse fixes that is a few points, so the dot's area straddles the edge all the window), out
  of view (dragged 1080 pt to the left, the walk going west); a drag ends the button's retries;
- mode: not following, following (the button's right click, its long press), following with heading
  (right-clicked twice, the second once the first one's notice has gone, and checked by the button's
  arrow; the dot stays where following puts it, so these cells are measured centred),
  the last at each course of 0°, 10°, 45°, 90° and 200° (the map turned by it);
- fix rate: 1 Hz and 10 Hz.

The map is found in a screenshot by the plain colour of its ground, the dot by its blue core; a cell
whose setting up fails starts afresh once. Then the cell
waits SETTLE seconds (30) and counts the process's user and system time (/proc/PID/stat) over a window
of SECONDS (20): percent of one core. The reference cell (4.5 m, centred, not following, 1 Hz) runs
at the start, in the middle and at the end of the sweep. JOBS (6) cells run at a time. Prints a
markdown table of every cell with the load average (1 minute) at the window's end and where the dot
was (its centre's distance from the map's right edge, in points, at the window's start and end; "-"
when none is drawn). FILTER keeps the cells whose name contains it (e.g. "10 Hz", "heading 45°"); KEEP
(-k) is a folder for a screenshot of each cell that failed; PROFILE (-p) a folder for a perf
recording (call graphs, 300 samples a second or PERF_FREQ) of each cell's window, to read with
`perf report -i`. With SWEEP_SHOT set to a folder, each cell leaves there a screenshot and the
program's output at the window's end.
Needs Xvfb, xdotool, ImageMagick's import and openbox (not with -M).
"""
import argparse
import concurrent.futures
import http.server
import os
import re
import shutil
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.realpath(__file__))
SCREEN = [1280, 900]  # -S
WINDOW_MANAGER = [False]  # -m
TILE_COLOUR = bytes((232, 228, 218))  # the loopback server's one picture
DOT_COLOUR = bytes((0, 122, 255))
SPEED = 1.4  # metres a second
ACCURACIES = [("4.5 m", 4.5), ("49 m", 49.0), ("51 m", 51.0), ("150 m", 150.0), ("2 km", 2000.0)]
DOTS = ["centred", "edge 4 pt", "crossing", "out of view"]
MODES = ["not following", "following", "following+heading"]
RATES = [1, 10]
# The courses walked while following with heading (the map turned so): 90° turns it by a right
# angle, and its cells stay on the pixel grid; the others turn them off it.
COURSES = [0.0, 10.0, 45.0, 90.0, 200.0]


# ---- tiles ------------------------------------------------------------------------------------


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


_ROWS = b"".join(b"\0" + TILE_COLOUR * 256 for _ in range(256))
PNG = (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0)) +
       _chunk(b"IDAT", zlib.compress(_ROWS)) + _chunk(b"IEND", b""))


class _Tiles(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(PNG)))
        self.end_headers()
        self.wfile.write(PNG)

    def log_message(self, *args):
        pass


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start_tile_server():
    server = _Server(("127.0.0.1", 0), _Tiles)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the display ------------------------------------------------------------------------------

_display_lock = threading.Lock()
_next_display = [100 + os.getpid() % 400]


def start_display():
    """(Xvfb process, window manager process or None, display name)."""
    with _display_lock:
        while True:
            number = _next_display[0]
            _next_display[0] += 1
            if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists(
                    "/tmp/.X11-unix/X%d" % number):
                break
    process = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % tuple(SCREEN), "-nolisten", "tcp"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists("/tmp/.X11-unix/X%d" % number):
            break
        time.sleep(0.05)
    manager = None
    if WINDOW_MANAGER[0]:
        # As a desktop has it: the window framed, placed and given the focus by a window manager.
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=":%d" % number),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    return process, manager, ":%d" % number


def screenshot(display):
    """(width, height, RGB bytes) of the whole display."""
    data = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():]


def button_pixels(shot, centre, radius=22):
    """The pixels of the square of `radius` around `centre` (a map button's icon)."""
    width, height, pixels = shot
    x, y = centre
    return b"".join(pixels[3 * (row * width + x - radius):3 * (row * width + x + radius)]
                    for row in range(y - radius, y + radius))


def map_area(shot, inside):
    """(left, top, right, bottom) of the map: the rows and columns that the colour at the point
    `inside` (the map's plain ground there, tiles or the map's own drawing) fills most of."""
    width, height, pixels = shot
    stride = width * 3
    ground = pixels[inside[1] * stride + 3 * inside[0]:inside[1] * stride + 3 * inside[0] + 3]
    rows = [y for y in range(height) if pixels.count(ground, y * stride, (y + 1) * stride) > width // 3]
    if not rows:
        return None
    top, bottom = rows[0], rows[-1]
    line = pixels[inside[1] * stride:(inside[1] + 1) * stride]
    columns = [x for x in range(width) if line[3 * x:3 * x + 3] == ground]
    return (columns[0], top, columns[-1] + 1, bottom + 1) if columns else None


def find_dot(shot, area):
    """The centre of the user's dot (its solid blue core) within the map, or None."""
    width, height, pixels = shot
    left, top, right, bottom = area
    groups = {}
    for match in re.finditer(re.escape(DOT_COLOUR), pixels):
        offset = match.start()
        if offset % 3:
            continue
        x, y = (offset // 3) % width, (offset // 3) // width
        if not (left - 8 <= x < right + 8 and top <= y < bottom):
            continue
        groups.setdefault((x // 24, y // 24), []).append((x, y))
    # Neighbouring grid cells belong to one cluster: merge them.
    clusters = []
    seen = set()
    for key in groups:
        if key in seen:
            continue
        stack, cluster = [key], []
        seen.add(key)
        while stack:
            k = stack.pop()
            cluster += groups[k]
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    n = (k[0] + dx, k[1] + dy)
                    if n in groups and n not in seen:
                        seen.add(n)
                        stack.append(n)
        clusters.append(cluster)
    # The core is a disc of radius 6 (about 113 pixels, fewer where the view's edge cuts it).
    best = None
    for cluster in clusters:
        xs = [p[0] for p in cluster]
        ys = [p[1] for p in cluster]
        if len(cluster) < 20 or len(cluster) > 160 or max(xs) - min(xs) > 14 or max(ys) - min(ys) > 14:
            continue
        if best is None or len(cluster) > len(best):
            best = cluster
    if best is None:
        return None
    ys = [p[1] for p in best]
    # Across the right edge only the left part shows: the centre lies 6 pt right of its left side.
    x = min(p[0] for p in best) + 6
    return x, (min(ys) + max(ys)) / 2


# ---- one cell ---------------------------------------------------------------------------------


class Cell:
    def __init__(self, accuracy, dot, mode, rate, label="", course=None):
        self.accuracy, self.dot, self.mode, self.rate, self.label = accuracy, dot, mode, rate, label
        # The walk's course: east for the other centred cells, along the right edge for the edge cell,
        # west for the one out of view.
        self.course = course if course is not None else {"edge 4 pt": 0.0, "out of view": 270.0}.get(dot, 90.0)

    @property
    def mode_text(self):
        return self.mode + (" %.0f°" % self.course if self.mode == "following+heading" else "")

    @property
    def name(self):
        text = "%s | %s | %s | %d Hz" % (self.accuracy[0], self.dot, self.mode_text, self.rate)
        return text + (" " + self.label if self.label else "")


def xdotool(display, *args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=60).stdout


def drag(display, start, dx, dy=0):
    """Drags the map by (dx, dy) points, held still before the release (no glide)."""
    x, y = start
    steps = max(4, max(abs(dx), abs(dy)) // 40)
    args = ["mousemove", x, y, "mousedown", 1]
    for i in range(1, steps + 1):
        args += ["mousemove", int(round(x + dx * i / steps)), int(round(y + dy * i / steps)), "sleep", 0.02]
    args += ["sleep", 0.4, "mouseup", 1]
    xdotool(display, *args)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_cell(cell, program, work, seconds, settle, log, keep=None, profile=None):
    home = tempfile.mkdtemp(prefix="cell-", dir=work)
    for sub in ("data", "config", "cache", "state", "runtime"):
        os.makedirs(os.path.join(home, sub))
    os.chmod(os.path.join(home, "runtime"), 0o700)
    course = cell.course
    step = 1.0 / cell.rate
    duration = settle + seconds + 120
    track = os.path.join(home, "track.nmea")
    subprocess.run([sys.executable, os.path.join(HERE, "make-nmea-track.py"), track, "--count",
                    str(int(duration / step)), "--step", str(step), "--speed", str(SPEED), "--course",
                    str(course), "--hdop", "%.2f" % (cell.accuracy[1] / 5.0)], check=True)
    server = start_tile_server()
    port = server.server_address[1]
    xvfb, manager, display = start_display()
    result = {"cell": cell, "cpu": None, "load": None, "edge": ("-", "-"), "note": ""}
    program_process = None
    try:
        environment = subprocess.run(
            ["bash", "-c", '. "$0"; program_home_env "$1" "$2" "$3"', os.path.join(HERE, "program-home.sh"), home,
             "tiles.fixcpu.localhost:%d" % port, "seamarks.fixcpu.localhost:%d" % port],
            capture_output=True, text=True, check=True).stdout
        launch = environment + 'export TERVOLO_NMEA_FILE=%s DISPLAY=%s\nexec "$0" >"$1" 2>&1\n' % (track, display)
        program_process = subprocess.Popen(["bash", "-c", launch, program, os.path.join(home, "log.txt")])
        pid = program_process.pid
        window = xdotool(display, "search", "--sync", "--onlyvisible", "--pid", pid).split()
        if not window:
            raise RuntimeError("no window")
        geometry = dict(line.split("=") for line in
                        xdotool(display, "getwindowgeometry", "--shell", window[0]).split())
        wx, wy, ww, wh = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        time.sleep(6)  # the first fixes, and the access they grant
        xdotool(display, "mousemove", wx + ww - 55, wy + 303, "click", 1)
        time.sleep(4)
        shot = screenshot(display)
        area = map_area(shot, (wx + 30, wy + wh // 2))
        if area is None:
            raise RuntimeError("no map found on the screen")
        dot = find_dot(shot, area)
        if cell.dot != "centred" and dot is None:
            raise RuntimeError("no dot after the my-location button")
        left, top, right, bottom = area
        # Where a drag starts: clear of the dot, the buttons down the right edge and the scale.
        below = int(min(bottom - 40, (top + bottom) / 2 + 180))
        grip = lambda dx, dy: (left + 100 if dx > 0 else right - 250, top + 60 if dy > 0 else bottom - 100)
        if cell.dot in ("edge 4 pt", "crossing"):
            # Below the buttons (whose column the dot would pass behind) and above the scale.
            wanted_y = bottom - 80
            if cell.dot == "edge 4 pt":
                wanted = right - 4
            else:
                # How fast the dot walks at this zoom, measured once a drag has ended the button's
                # retries (which centre the map on each fix): it is then put as far from the edge as
                # it walks until the middle of the window.
                dx, dy = int(right - 300 - dot[0]), int(wanted_y - dot[1])
                drag(display, grip(dx, dy), dx, dy)
                time.sleep(1)
                first, t0 = find_dot(screenshot(display), area), time.monotonic()
                time.sleep(10)
                last, t1 = find_dot(screenshot(display), area), time.monotonic()
                if first is None or last is None:
                    raise RuntimeError("the dot went missing while its speed was measured")
                points_a_second = max(0.0, (last[0] - first[0]) / (t1 - t0))
                dot = last
                wanted = right - points_a_second * (settle + seconds / 2 + 3)
                result["note"] = "%.2f pt/s" % points_a_second
            for _ in range(3):
                dx, dy = int(round(wanted - dot[0])), int(round(wanted_y - dot[1]))
                if abs(dx) <= 1 and abs(dy) <= 10:
                    break
                # Too short a drag is a click: go past and come back.
                if max(abs(dx), abs(dy)) < 40:
                    drag(display, grip(dx + 60, dy), dx + 60, dy)
                    time.sleep(0.5)
                    drag(display, grip(-60, 0), -60, 0)
                else:
                    drag(display, grip(dx, dy), dx, dy)
                time.sleep(1)
                dot = find_dot(screenshot(display), area)
                if dot is None:
                    raise RuntimeError("the dot went missing while it was placed")
        elif cell.dot == "out of view":
            drag(display, (right - 200, below), -1080)
        if cell.mode != "not following":
            button = (wx + ww - 55, wy + 303)
            xdotool(display, "mousemove", button[0], button[1], "click", 3)
            if cell.mode == "following+heading":
                # The second click once the first one's notice has gone: while it shows, a click
                # anywhere only closes it (a second click 1.5 s after the first left the map following,
                # unturned, and those cells measured following). The button's arrow then changes.
                time.sleep(4)
                xdotool(display, "mousemove", wx + 20, wy + wh - 20)
                time.sleep(0.5)
                following = button_pixels(screenshot(display), button)
                xdotool(display, "mousemove", button[0], button[1], "click", 3)
                time.sleep(4)
                xdotool(display, "mousemove", wx + 20, wy + wh - 20)
                time.sleep(0.5)
                if button_pixels(screenshot(display), button) == following:
                    raise RuntimeError("the second right click left the map following without heading")
            xdotool(display, "mousemove", wx + 20, wy + wh - 20)
        time.sleep(settle)
        before = find_dot(screenshot(display), area)
        recorder = None
        if profile:
            recorder = subprocess.Popen(
                ["perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", os.environ.get("PERF_FREQ", "300"), "-p", str(pid), "-o",
                 os.path.join(profile, re.sub(r"[^\w.]+", "-", cell.name) + ".data"), "--", "sleep", str(seconds)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        c0, w0 = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)
        c1, w1 = cpu_seconds(pid), time.monotonic()
        if recorder is not None:
            recorder.wait()
        with open("/proc/loadavg") as loadavg:
            result["load"] = float(loadavg.read().split()[0])
        after = find_dot(screenshot(display), area)
        if os.environ.get("SWEEP_SHOT"):
            subprocess.run(["import", "-display", display, "-window", "root",
                            os.path.join(os.environ["SWEEP_SHOT"], re.sub(r"[^\w.]+", "-", cell.name) + ".png")])
            shutil.copy(os.path.join(home, "log.txt"),
                        os.path.join(os.environ["SWEEP_SHOT"], re.sub(r"[^\w.]+", "-", cell.name) + ".log"))
        result["cpu"] = 100.0 * (c1 - c0) / (w1 - w0)
        result["edge"] = tuple("-" if d is None else "%.0f" % (right - d[0]) for d in (before, after))
    except Exception as error:  # a cell that failed is reported, the sweep goes on
        result["note"] = str(error)
        if keep:
            subprocess.run(["import", "-display", display, "-window", "root",
                            os.path.join(keep, re.sub(r"[^\w.]+", "-", cell.name) + ".png")])
    finally:
        if program_process is not None and program_process.poll() is None:
            program_process.kill()
            program_process.wait()
        if manager is not None:
            manager.terminate()
            manager.wait()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        server.server_close()
    log("%-60s %s" % (cell.name, "%.2f %% (load %.1f)" % (result["cpu"], result["load"])
                      if result["cpu"] is not None else "failed: " + result["note"]))
    return result


def run_cell_again_on_failure(*args):
    """A cell whose setting up failed (a drag the program took for something else, the dot hidden
    when it was looked for) starts afresh once."""
    result = run_cell(*args)
    return result if result["cpu"] is not None else run_cell(*args)


def cells(keep):
    every = []
    for accuracy in ACCURACIES:
        for rate in RATES:
            for dot in DOTS:
                every.append(Cell(accuracy, dot, "not following", rate))
            every.append(Cell(accuracy, "centred", "following", rate))
            for course in COURSES:
                every.append(Cell(accuracy, "centred", "following+heading", rate, course=course))
    every = [c for c in every if keep in c.name]
    reference = lambda label: Cell(ACCURACIES[0], "centred", "not following", 1, label)
    # The reference at the start, in the middle and at the end: the machine as each part saw it.
    middle = len(every) // 2
    return [reference("(reference, start)")] + every[:middle] + [reference("(reference, middle)")] + \
        every[middle:] + [reference("(reference, end)")]


def goal(cell):
    if cell.mode == "not following":
        return 0.6
    return 3.0 if cell.rate == 1 else 10.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    parser.add_argument("-s", "--seconds", type=float, default=20)
    parser.add_argument("-w", "--settle", type=float, default=30)
    parser.add_argument("-c", "--cells", default="", help="only the cells whose name contains this")
    parser.add_argument("-o", "--output", help="also write the table here")
    parser.add_argument("-k", "--keep", help="a folder for a screenshot of each cell that failed")
    parser.add_argument("-p", "--profile", help="a folder for a perf recording of each cell's window")
    # As a desktop runs the program: a 1280x800 window, framed and focused by a window manager. The
    # bare display's smaller window without one read other figures than the program on a desktop.
    parser.add_argument("-S", "--screen", default="1440x1000",
                        help="the virtual display's size; the window takes 9/10 of it, at most 1280x800")
    parser.add_argument("-m", "--window-manager", action="store_true", default=True,
                        help="run a window manager (openbox), as by default")
    parser.add_argument("-M", "--no-window-manager", dest="window_manager", action="store_false",
                        help="no window manager")
    args = parser.parse_args()
    SCREEN[:] = [int(v) for v in args.screen.split("x")]
    WINDOW_MANAGER[0] = args.window_manager
    for tool in ("Xvfb", "xdotool", "import") + (("openbox",) if args.window_manager else ()):
        if shutil.which(tool) is None:
            sys.exit("%s is missing" % tool)
    program = os.path.realpath(args.program)
    work = tempfile.mkdtemp(prefix="tervolo-fixsweep-")
    lock = threading.Lock()

    def log(text):
        with lock:
            print(text, flush=True)

    started = time.time()
    with open("/proc/loadavg") as loadavg:
        load_before = loadavg.read().split()[:3]
    order = cells(args.cells)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = []
            for cell in order:
                futures.append(pool.submit(run_cell_again_on_failure, cell, program, work, args.seconds, args.settle, log,
                                           args.keep, args.profile and os.path.realpath(args.profile)))
                # Starts spread out: programs starting together would share their busiest seconds.
                if len(futures) <= args.jobs:
                    time.sleep(3)
            results = [f.result() for f in futures]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open("/proc/loadavg") as loadavg:
        load_after = loadavg.read().split()[:3]
    lines = ["Program: `%s`; display %dx%d%s; %d cells, %d at a time, %.0f s windows after %.0f s settling; "
             "%s UTC, %.0f min; load average (1, 5, 15 min) before %s, after %s." %
             (program, SCREEN[0], SCREEN[1], " with a window manager" if WINDOW_MANAGER[0] else "", len(order),
              args.jobs, args.seconds, args.settle,
              time.strftime("%Y-%m-%d %H:%M", time.gmtime(started)), (time.time() - started) / 60,
              " ".join(load_before), " ".join(load_after)), "",
             "| accuracy | dot | mode | fixes | CPU % of a core | goal | load | dot from right edge, start/end (pt) | note |",
             "|---|---|---|---|---|---|---|---|---|"]
    for result in results:
        cell = result["cell"]
        cpu = "failed" if result["cpu"] is None else "%.2f" % result["cpu"]
        mark = "" if result["cpu"] is None or cell.label else (" ✓" if result["cpu"] <= goal(cell) else " ✗")
        lines.append("| %s | %s | %s | %d Hz%s | %s%s | ≤ %.1f | %s | %s / %s | %s |" % (
            cell.accuracy[0], cell.dot, cell.mode_text, cell.rate, " " + cell.label if cell.label else "", cpu, mark,
            goal(cell), "-" if result["load"] is None else "%.1f" % result["load"], *result["edge"], result["note"]))
    table = "\n".join(lines) + "\n"
    print()
    print(table)
    if args.output:
        with open(args.output, "w") as out:
            out.write(table)


if __name__ == "__main__":
    main()
