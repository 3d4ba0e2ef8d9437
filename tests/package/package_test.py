#!/usr/bin/env python3
"""The Debian package of Quillmere, as a user gets it.

  build     packs this build with CPack into --deb-dir
  contents  checks what the package holds: lintian finds no error, the
            metainfo and the desktop entry validate, the icons have the sizes
            their folders say, and the versions agree
  install   installs the package with apt-get in a private mount namespace
            whose /usr, /etc and /var are overlays (the machine itself never
            changes), runs the installed program, checks that its libraries
            and plugins all come from the package's dependencies, checks the
            man page against the program's --help and the service unit with
            systemd-analyze, then purges the package

Exits 77 (skipped) with the reason when the machine cannot do it.
"""

import argparse
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SKIP = 77
PACKAGE = "quillmere"

# Every file the package installs, with its mode.  A file that goes in or out
# of the package goes in or out of this table.
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
EXPECTED_FILES = {
    "/usr/bin/quillmere": 0o755,
    "/usr/lib/systemd/system/quillmere@.service": 0o644,
    "/usr/share/applications/quillmere.desktop": 0o644,
    "/usr/share/doc/quillmere/README.Debian": 0o644,
    "/usr/share/doc/quillmere/changelog.gz": 0o644,
    "/usr/share/doc/quillmere/copyright": 0o644,
    "/usr/share/icons/hicolor/scalable/apps/quillmere.svg": 0o644,
    "/usr/share/lintian/overrides/quillmere": 0o644,
    "/usr/share/man/man1/quillmere.1.gz": 0o644,
    "/usr/share/metainfo/com.example.quillmere.metainfo.xml": 0o644,
    "/usr/share/quillmere/alerts.yml": 0o644,
}
for _size in ICON_SIZES:
    EXPECTED_FILES[f"/usr/share/icons/hicolor/{_size}x{_size}/apps/quillmere.png"] = 0o644

# The service unit's sandbox as systemd-analyze judges it: (setting, whether
# it counts as set, words its description must hold).
UNIT = "quillmere@radios.service"
UNIT_SANDBOX = [
    ("UserOrDynamicUser", True, "non-root user"),
    ("NoNewPrivileges", True, "cannot acquire new privileges"),
    ("ProtectSystem", True, "strict read-only"),
    ("ProtectHome", True, "no access to home"),
    ("PrivateTmp", True, "no access to other software's temporary files"),
    ("CapabilityBoundingSet_CAP_SYS_ADMIN", True, "no administrator privileges"),
    ("CapabilityBoundingSet_CAP_NET_ADMIN", True, "no network configuration privileges"),
    # The one capability it holds: raw sockets, handed in as ambient.
    ("AmbientCapabilities", False, "receives ambient capabilities"),
]

# The history that write_target puts into its target file, exported in UTC.
EXPECTED_CSV = (
    "Time (UTC),Time (local),Event,Round trip (ms),Result,Round trip (us)\r\n"
    "2023-11-14T22:13:20Z,2023-11-14T22:13:20+00:00,enabled,,,\r\n"
    "2023-11-14T22:13:21Z,2023-11-14T22:13:21+00:00,run,,,\r\n"
    "2023-11-14T22:13:31Z,2023-11-14T22:13:31+00:00,good ping,3,,\r\n"
    "2023-11-14T22:13:41Z,2023-11-14T22:13:41+00:00,bad ping,,Timeout,\r\n"
    "2023-11-14T22:13:42Z,2023-11-14T22:13:42+00:00,stop,,,\r\n"
    "2023-11-14T22:13:43Z,2023-11-14T22:13:43+00:00,disabled,,,\r\n"
)


class Failure(Exception):
    pass


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def run(command, check=True, timeout=300, **kwargs):
    """Runs command, printing it and its output; raises Failure when it fails."""
    print("$ " + " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout, **kwargs)
    if result.stdout:
        print(result.stdout, end="" if result.stdout.endswith("\n") else "\n", flush=True)
    if check and result.returncode != 0:
        raise Failure(f"{command[0]} exited with status {result.returncode}")
    return result


def output(command, **kwargs):
    """Standard output of command, which must succeed; its errors go to the log."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=300, **kwargs)
    if result.returncode != 0:
        print(result.stderr, end="")
        raise Failure(f"{' '.join(command)} exited with status {result.returncode}")
    return result.stdout


def need_programs(*names):
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        skip("this machine lacks " + ", ".join(missing) + " (scripts/install-deps installs them)")


def the_deb(deb_dir):
    debs = glob.glob(os.path.join(deb_dir, f"{PACKAGE}_*.deb"))
    if not debs:
        skip(f"no package in {deb_dir}: package_build did not make one")
    if len(debs) != 1:
        raise Failure(f"more than one package in {deb_dir}: {debs}")
    return debs[0]


def expect(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------- build


def build(args):
    need_programs("dpkg-deb", "dpkg-shlibdeps", "file")
    shutil.rmtree(args.deb_dir, ignore_errors=True)
    os.makedirs(args.deb_dir)
    run([args.cpack, "-G", "DEB", "--config", args.config, "-B", args.deb_dir])
    print("built " + the_deb(args.deb_dir))


# ---------------------------------------------------------------- contents


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    expect(header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", f"{path} is not a PNG file")
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def changelog_version(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        first = f.readline()
    match = re.match(r"^quillmere \(([^)]+)\) \S+; urgency=\w+$", first.strip())
    expect(match is not None, f"the changelog does not begin with an entry of quillmere: {first!r}")
    return match.group(1)


def contents(args):
    need_programs("dpkg-deb", "lintian", "appstreamcli", "desktop-file-validate")
    deb = the_deb(args.deb_dir)

    fields = {name: output(["dpkg-deb", "-f", deb, name]).strip()
              for name in ("Package", "Version", "Architecture", "Depends", "Section", "Maintainer")}
    print(json.dumps(fields, indent=2))
    expect(fields["Package"] == PACKAGE, f"package name {fields['Package']!r}")
    expect(fields["Version"] == args.version, f"package version {fields['Version']} is not {args.version}")
    arch = output(["dpkg", "--print-architecture"]).strip()
    expect(fields["Architecture"] == arch, f"architecture {fields['Architecture']} is not {arch}")
    depends = {re.split(r"[ (]", item.strip())[0] for item in fields["Depends"].split(",")}
    # Found by dpkg-shlibdeps in the program's links, and the SVG plugins that
    # it cannot see.
    for name in ("libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libqt6svg6"):
        expect(name in depends, f"Depends lacks {name}: {fields['Depends']}")

    # What the package installs, owned by root, with the modes of the table.
    listing = output(["dpkg-deb", "--contents", deb])
    files = {}
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        path = path[1:] if path.startswith("./") else path
        expect(owner == "root/root", f"{path} is owned by {owner}")
        if mode.startswith("d"):
            expect(mode == "drwxr-xr-x", f"folder {path} has mode {mode}")
            continue
        expect(mode.startswith("-"), f"{path} is not a regular file: {mode}")
        bits = 0
        for i, c in enumerate(mode[1:]):
            if c != "-":
                bits |= 1 << (8 - i)
        files[path.rstrip("/")] = bits
    unexpected = sorted(set(files) - set(EXPECTED_FILES))
    missing = sorted(set(EXPECTED_FILES) - set(files))
    expect(not unexpected and not missing, f"files not expected: {unexpected}; files missing: {missing}")
    for path, bits in files.items():
        expect(bits == EXPECTED_FILES[path], f"{path} has mode {oct(bits)}, not {oct(EXPECTED_FILES[path])}")

    # lintian: no error at all; the warnings and notes stay in the log.
    run(["lintian", "--fail-on", "error", "--display-level", ">=info", "--allow-root", deb])

    with tempfile.TemporaryDirectory(prefix="quillmere-deb-") as root:
        run(["dpkg-deb", "-x", deb, root])

        def at(path):
            return os.path.join(root, path.lstrip("/"))

        for size in ICON_SIZES:
            got = png_size(at(f"/usr/share/icons/hicolor/{size}x{size}/apps/quillmere.png"))
            expect(got == (size, size), f"the {size}x{size} icon is {got[0]}x{got[1]}")
        with open(at("/usr/share/icons/hicolor/scalable/apps/quillmere.svg"), "rb") as f, \
                open(os.path.join(args.source, "res/quillmere.svg"), "rb") as g:
            expect(f.read() == g.read(), "the scalable icon is not res/quillmere.svg")

        desktop = at("/usr/share/applications/quillmere.desktop")
        run(["desktop-file-validate", desktop])
        with open(desktop, encoding="utf-8") as f:
            icon = re.search(r"^Icon=(.*)$", f.read(), re.M)
        expect(icon is not None and icon.group(1) == "quillmere", "the desktop entry does not name the icon")

        metainfo_path = at("/usr/share/metainfo/com.example.quillmere.metainfo.xml")
        run(["appstreamcli", "validate", "--no-net", "--explain", metainfo_path])
        component = ElementTree.parse(metainfo_path).getroot()
        cid = component.findtext("id")
        expect(os.path.basename(metainfo_path) == f"{cid}.metainfo.xml",
               f"the metainfo file is not named after its id {cid}")
        launchable = component.findtext("launchable[@type='desktop-id']")
        expect(launchable == "quillmere.desktop", f"the metainfo launches {launchable!r}")
        releases = [r.get("version") for r in component.findall("releases/release")]
        expect(releases and releases[0] == args.version,
               f"the newest release of the metainfo is {releases[:1]}, not {args.version}")

        version = changelog_version(at("/usr/share/doc/quillmere/changelog.gz"))
        expect(version == args.version, f"the changelog's newest entry is {version}, not {args.version}")
    print("the package holds what it should")


# ---------------------------------------------------------------- install


def host_state():
    result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", PACKAGE],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout if result.returncode == 0 else "absent"


def install(args):
    if os.geteuid() != 0:
        skip("installing a package in a private mount namespace needs root")
    need_programs("unshare", "mount", "apt-get", "apt-cache", "dpkg-query", "man", "systemd-analyze")
    deb = the_deb(args.deb_dir)
    before = host_state()
    scratch = tempfile.mkdtemp(prefix="quillmere-install-")
    try:
        status = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", sys.executable,
                                 os.path.abspath(__file__), "install-inside", "--deb", deb, "--version",
                                 args.version, "--write-target", args.write_target, "--scratch",
                                 scratch]).returncode
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    after = host_state()
    expect(after == before, f"the machine's own {PACKAGE} changed: {before} before, {after} after")
    if status == SKIP:
        sys.exit(SKIP)
    expect(status == 0, "the installed package failed its checks (see above)")


def mount_overlays(scratch):
    for top in ("/usr", "/etc", "/var"):
        upper = os.path.join(scratch, "overlay" + top, "upper")
        work = os.path.join(scratch, "overlay" + top, "work")
        os.makedirs(upper)
        os.makedirs(work)
        result = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                                 f"lowerdir={top},upperdir={upper},workdir={work}", top],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            skip(f"cannot lay an overlay on {top} here: {result.stdout.strip()}")


def dependency_closure():
    """The installed packages that the package's dependencies pull in, itself included."""
    text = output(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
                   "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", PACKAGE])
    names = set()
    for line in text.splitlines():
        if line and not line[0].isspace():
            names.add(line.strip("<>").split(":")[0])
    return names


def file_owners():
    """Which installed package owns each file, from dpkg's lists."""
    owners = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        name = os.path.basename(listing)[:-len(".list")].split(":")[0]
        with open(listing, encoding="utf-8", errors="replace") as f:
            for line in f:
                owners[line.rstrip("\n")] = name
    return owners


def owner_of(path, owners):
    # dpkg knows a file by the path its package gave, /lib or /usr/lib alike.
    real = os.path.realpath(path)
    for candidate in (path, real, "/usr" + path, "/usr" + real,
                      path.removeprefix("/usr"), real.removeprefix("/usr")):
        if candidate in owners:
            return owners[candidate]
    return None


def libraries_of_running_program(scratch, target_file):
    """The shared objects that the installed program maps once its window has
    drawn its SVG icons (offscreen), read from /proc."""
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    work = os.path.join(scratch, "gui")
    for folder in (home, work, os.path.join(work, "Targets")):
        os.makedirs(folder, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    shutil.copy(target_file, os.path.join(work, "Targets"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(scratch, "gui.log"), "w+")
    program = subprocess.Popen(["/usr/bin/quillmere"], cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        maps = ""
        deadline = time.monotonic() + 60
        while "/libqsvgicon.so" not in maps or not os.path.isdir(os.path.join(work, "Groups")):
            if program.poll() is not None or time.monotonic() > deadline:
                log.seek(0)
                print(log.read())
                state = "still runs" if program.poll() is None else f"exited with status {program.returncode}"
                raise Failure(f"the installed program never drew an SVG icon (it {state})")
            time.sleep(0.1)
            try:
                with open(f"/proc/{program.pid}/maps") as f:
                    maps = f.read()
            except OSError:
                maps = ""
    finally:
        program.kill()
        program.wait()
        log.close()
    mapped = set()
    for line in maps.splitlines():
        fields = line.split(None, 5)
        if len(fields) == 6 and re.search(r"\.so(\.|$)", fields[5]):
            mapped.add(fields[5])
    return sorted(mapped)


def man_page_text():
    env = dict(os.environ, MANWIDTH="1000", MANPAGER="cat", PAGER="cat", MAN_KEEP_FORMATTING="")
    return output(["man", "--nh", "--nj", "-E", "ascii", PACKAGE], env=env)


def check_man_page(help_text):
    where = output(["man", "-w", PACKAGE]).strip()
    expect(where == "/usr/share/man/man1/quillmere.1.gz", f"man finds quillmere(1) at {where!r}")
    page = man_page_text()
    # Every option that --help names, Qt's included.
    options = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", help_text))
    expect("--help" in options and "--export-csv" in options, f"no options read from --help: {options}")
    in_page = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", page))
    expect(options <= in_page, f"options of --help missing from the man page: {sorted(options - in_page)}")
    # Every usage form of --help, as a line of the synopsis.
    usage = help_text.split("\n\n")[0].splitlines()
    forms = [" ".join(line.split()) for line in usage if line.startswith(("Usage:", "       "))]
    forms = [form.removeprefix("Usage: ") for form in forms]
    synopsis = re.search(r"^SYNOPSIS\n(.*?)\n(?=\S)", page, re.S | re.M)
    expect(synopsis is not None, "the man page has no SYNOPSIS")
    lines = {" ".join(line.split()) for line in synopsis.group(1).splitlines()}
    for form in forms:
        expect(form in lines, f"the synopsis lacks the usage form {form!r}: {sorted(lines)}")
    print(f"the man page holds the {len(forms)} usage forms and the options {sorted(options)}")


def check_unit():
    run(["systemd-analyze", "verify", "--man=no", UNIT])
    verdicts = json.loads(output(["systemd-analyze", "security", "--offline=yes", "--json=short", UNIT]))
    by_field = {v["json_field"]: v for v in verdicts}
    for field, is_set, words in UNIT_SANDBOX:
        expect(field in by_field, f"systemd-analyze says nothing of {field}")
        verdict = by_field[field]
        expect(verdict["set"] == is_set and words in verdict["description"],
               f"{UNIT}: {field}: {verdict['description']!r}")


def install_inside(args):
    mount_overlays(args.scratch)
    # The manual-page index would be rebuilt for nothing.
    if os.path.exists("/var/lib/man-db/auto-update"):
        os.remove("/var/lib/man-db/auto-update")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    result = run(["apt-get", "install", "-y", "-o", "Dpkg::Use-Pty=0", args.deb], env=env)
    new = re.search(r"The following NEW packages will be installed:\n((?:  .*\n)+)", result.stdout)
    expect(new is not None and new.group(1).split() == [PACKAGE],
           "apt-get installed more than the package: its dependencies should all be installed already")
    status = output(["dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", PACKAGE])
    expect(status == f"installed {args.version}", f"dpkg says {status!r}")
    installed = output(["dpkg-query", "-L", PACKAGE]).split()

    # The installed program, found on the PATH as a user starts it.
    expect(shutil.which(PACKAGE) == "/usr/bin/quillmere", f"the PATH finds {shutil.which(PACKAGE)}")
    version = output([PACKAGE, "--version"])
    expect(version == f"Quillmere {args.version}\n", f"--version printed {version!r}")
    target = os.path.join(args.scratch, "127_0_0_1.qtf")
    run([args.write_target, target])
    csv = os.path.join(args.scratch, "history.csv")
    run([PACKAGE, "--export-csv", target, csv], env=dict(os.environ, TZ="UTC"))
    with open(csv, encoding="utf-8", newline="") as f:
        got = f.read()
    expect(got == EXPECTED_CSV, f"--export-csv wrote\n{got!r}\nnot\n{EXPECTED_CSV!r}")

    check_man_page(output([PACKAGE, "--help"]))
    check_unit()

    # Everything the running program maps comes with the package's dependencies.
    closure = dependency_closure()
    owners = file_owners()
    outside = []
    for library in libraries_of_running_program(args.scratch, target):
        owner = owner_of(library, owners)
        if owner not in closure:
            outside.append(f"{library} ({owner or 'no package'})")
    expect(not outside, "the program maps libraries that its dependencies do not bring:\n  " +
           "\n  ".join(outside))

    run(["apt-get", "purge", "-y", "-o", "Dpkg::Use-Pty=0", PACKAGE], env=env)
    left = [path for path in installed if os.path.isfile(path)]
    expect(not left, f"files left after purge: {left}")
    print("the package installs, runs and goes away cleanly")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("build")
    p.add_argument("--deb-dir", required=True)
    p.add_argument("--cpack", required=True)
    p.add_argument("--config", required=True)
    p = commands.add_parser("contents")
    p.add_argument("--deb-dir", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--version", required=True)
    p = commands.add_parser("install")
    p.add_argument("--deb-dir", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--write-target", required=True)
    p = commands.add_parser("install-inside")
    p.add_argument("--deb", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--write-target", required=True)
    p.add_argument("--scratch", required=True)
    args = parser.parse_args()
    try:
        {"build": build, "contents": contents, "install": install, "install-inside": install_inside}[
            args.command](args)
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
