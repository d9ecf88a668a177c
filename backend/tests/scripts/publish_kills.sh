#!/usr/bin/env bash
# A collection of 2,000 notes in the nested layout, published once and then again and
# again while the command tool is killed at moments spread over a whole run: after
# every kill each file the publisher has recorded, and each page that the site index
# or a publish manifest names, is there; the run that is then let finish succeeds and
# leaves nothing of the killed runs behind (no staging folder, no temporary file in
# the site or among the manifests).
source "$(dirname "$0")/ipc_tool.bash"
source "$(dirname "$0")/publishing_vault.bash"

# One Python process drives every run, so the test pays for one interpreter start.
python3 - "$tool" "$home" "$home/Sites/kills" "$manifests" <<'PY' || fail "see above"
import json, os, random, re, signal, subprocess, sys, time

tool, home, dest, manifests = sys.argv[1:]
NOTES, KILLS = 2000, 21
env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
env["HOME"] = home

png = list(b"\x89PNG\r\n\x1a\n" + b"k" * 64)
notes = []
for i in range(NOTES):
    note = {"slug": f"note-{i}", "title": f"Note {i}", "date_iso": str(1700000000 + i),
            "excerpt": f"About {i}", "tags": [f"tag-{i % 25}"],
            "source_md": f"# Note {i}\n\nOn to [[note-{(i * 7 + 1) % NOTES}]].\n"}
    if i % 40 == 0:
        note["source_md"] += "\n![p](pic.png)\n"
        note["assets"] = {"pic.png": {"ext": "png", "bytes": png}}
    notes.append(note)
requests = (
    json.dumps({"cmd": "local_html_set_settings",
                "args": {"settings": {"destination_path": dest, "flat_layout": False}}}) + "\n" +
    json.dumps({"cmd": "local_html_publish_collection",
                "args": {"userId": "u1", "notes": notes}}) + "\n").encode()

def start():
    proc = subprocess.Popen([tool, f"--place={dest}"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    return proc

def finished_run():
    out, _ = start().communicate(requests)
    answers = out.decode().splitlines()
    published = json.loads(answers[1]).get("ok") if len(answers) > 1 else None
    if not isinstance(published, list) or len(published) != NOTES:
        sys.exit(f"the run did not publish {NOTES} notes: {out[:300]!r}")

TEMP = re.compile(r"^\..+\.tmp-[0-9a-f]{16}$")

def check(when, final):
    # One walk of the site answers every question.
    present, temps = set(), []
    for root, dirs, files in os.walk(dest):
        rel = os.path.relpath(root, dest)
        prefix = "" if rel == "." else rel + "/"
        present.update(prefix + d + "/" for d in dirs)
        present.update(prefix + f for f in files)
        temps += [prefix + f for f in files if TEMP.match(f)]
    with open(os.path.join(dest, ".quillory", "published-files.txt")) as f:
        recorded = [rel for rel in f.read().split("\n")[1:] if rel]
    with open(os.path.join(dest, ".quillory", "index-data.json")) as f:
        indexed = [entry["slug"] for entry in json.load(f)]
    # The store names each manifest by its slug.
    named = [n[: -len(".manifest.json")] for n in os.listdir(manifests)
             if n.endswith(".manifest.json")]
    problems = [f"recorded but missing: {rel}" for rel in recorded if rel not in present]
    problems += [f"in the site index without its page: {s}" for s in indexed
                 if s + "/index.html" not in present]
    problems += [f"in a manifest without its page: {s}" for s in named
                 if s + "/index.html" not in present]
    if final:
        if len(indexed) != NOTES or len(named) != NOTES:
            problems.append(f"{len(indexed)} index entries and {len(named)} manifests")
        staging = os.path.join(dest, ".staging")
        problems += [f"left behind: .staging/{n}" for n in
                     (os.listdir(staging) if os.path.isdir(staging) else [])]
        problems += [f"temporary file left: {rel}" for rel in temps]
        problems += [f"temporary manifest left: {n}" for n in os.listdir(manifests)
                     if TEMP.match(n)]
    if problems:
        sys.exit(f"after {when}:\n  " + "\n  ".join(problems[:10]))

started = time.monotonic()
finished_run()
run = time.monotonic() - started
check("the first run", final=True)

# Kill moments spread evenly over a run's length, each shifted at random within its
# slot, so that every phase (clean-up, staging, the swaps, the site pages) gets hit.
rng = random.Random(4242)
for k in range(KILLS):
    delay = run * (k + rng.random()) / KILLS
    proc = start()
    proc.stdin.write(requests)
    proc.stdin.close()
    time.sleep(delay)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    proc.stdout.close()
    check(f"a kill at {delay:.3f} s of {run:.3f} s", final=False)

finished_run()
check("the run after the kills", final=True)
print(f"publish_kills.sh: ok (runs of {run:.2f} s, {KILLS} kills)")
PY
