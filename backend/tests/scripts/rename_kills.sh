#!/usr/bin/env bash
# Renames and moves of notes and folders that carry item metadata, while the command
# tool is killed at moments spread over a run: after every kill, and a start of the
# tool, every note still has its own description and summary under the path where
# it is now (the old path or the new one, never none).
source "$(dirname "$0")/ipc_tool.bash"

python3 - "$tool" "$home" <<'PY' || fail "see above"
import json, os, random, signal, subprocess, sys, time

tool, home = sys.argv[1:]
NOTES, FOLDERS, KILLS = 40, 4, 50
vault = os.path.join(home, "Documents", "Quillory")
env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
env["HOME"] = home

for i in range(NOTES):
    folder = os.path.join(vault, f"f{i % FOLDERS}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"n{i}.md"), "w") as f:
        f.write(f"id {i}\n")

def request(cmd, **args):
    return json.dumps({"cmd": cmd, "args": args})

def run(lines):
    out = subprocess.run([tool], env=env, input=("\n".join(lines) + "\n").encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return [json.loads(l) for l in out.decode().splitlines() if l.startswith('{"ok"') or l.startswith('{"err"')]

def notes():
    """The id and the path of every note, as the disk holds them now."""
    found = {}
    for root, dirs, files in os.walk(vault):
        dirs[:] = [d for d in dirs if d != ".quillory"]
        for name in files:
            path = os.path.join(root, name)
            with open(path) as f:
                found[int(f.read().split()[1])] = path
    return found

answers = run([request("set_file_metadata", filePath=p, description=f"about {i}",
                       summary=f"sum {i}") for i, p in sorted(notes().items())])
if any("ok" not in a for a in answers):
    sys.exit(f"setting the metadata: {answers[:3]}")

def renames(rng):
    """A run's requests: folder renames, note renames and moves, each undone later in
    the run, so that every run starts from wherever the last one was killed."""
    lines = []
    current = notes()
    folders = sorted({os.path.dirname(p) for p in current.values()})
    for _ in range(2):
        for folder in folders:
            parent, name = os.path.split(folder)
            other = name[1:] if name.startswith("x") else "x" + name
            lines.append(request("rename_file_cmd", filePath=folder, newName=other))
            lines.append(request("rename_file_cmd", filePath=os.path.join(parent, other), newName=name))
        for i in rng.sample(sorted(current), 8):
            folder, name = os.path.split(current[i])
            other = name[1:] if name.startswith("r") else "r" + name
            lines.append(request("rename_file_cmd", filePath=current[i], newName=other))
            lines.append(request("rename_file_cmd", filePath=os.path.join(folder, other), newName=name))
            dest = rng.choice([f for f in folders if f != folder])
            lines.append(request("move_files", filePaths=[current[i]], destDir=dest))
            lines.append(request("move_files", filePaths=[os.path.join(dest, name)], destDir=folder))
    return lines

def check(when):
    current = sorted(notes().items())
    if len(current) != NOTES:
        sys.exit(f"after {when}: {len(current)} notes of {NOTES}")
    answers = run([request("get_file_metadata", filePath=p) for _, p in current])
    for (i, path), answer in zip(current, answers):
        meta = answer.get("ok") or {}
        if meta.get("description") != f"about {i}" or meta.get("summary") != f"sum {i}":
            sys.exit(f"after {when}: {os.path.relpath(path, vault)} has {answer}")
    with os.scandir(os.path.join(vault, ".quillory")) as entries:
        left = [e.name for e in entries if e.name.startswith("metadata-move-")]
    if left:
        sys.exit(f"after {when}: notes of moves left behind: {left}")

rng = random.Random(35)
started = time.monotonic()
answers = run(renames(rng))
length = time.monotonic() - started
if any("ok" not in a for a in answers):
    sys.exit(f"a whole run: {[a for a in answers if 'ok' not in a][:3]}")
check("a whole run")

for k in range(KILLS):
    delay = length * (k + rng.random()) / KILLS
    proc = subprocess.Popen([tool], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(("\n".join(renames(rng)) + "\n").encode())
    proc.stdin.flush()
    time.sleep(delay)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    check(f"a kill at {delay:.3f} s of {length:.3f} s")
print(f"rename_kills.sh: ok (runs of {length:.2f} s, {KILLS} kills)")
PY
