#!/usr/bin/env bash
# ZIP imports of 4,000 notes while the command tool is killed at moments spread over
# an import: after every kill the target folder is either missing or whole, in a
# folder vault and in a database vault alike; the next start removes what the killed
# imports left behind, so no partial folder and no empty note is ever in the vault.
source "$(dirname "$0")/ipc_tool.bash"

python3 - "$tool" "$home" <<'PY' || fail "see above"
import json, os, random, re, signal, subprocess, sys, time, zipfile

tool, home = sys.argv[1:]
NOTES, FOLDER_KILLS, DB_KILLS = 4000, 30, 6
vault = os.path.join(home, "Documents", "Quillory")
env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
env["HOME"] = home
archive = os.path.join(home, "notes.zip")
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(NOTES):
        z.writestr(f"part{i % 20}/note{i}.md", f"# Note {i}\n\n" + "words " * (i % 50 + 5))
os.makedirs(vault)
STAGING = re.compile(r"^\.quillory-import-[0-9a-f]{16}$")

def request(cmd, **args):
    return json.dumps({"cmd": cmd, "args": args})

def answers(out):
    return [json.loads(l) for l in out.decode().splitlines() if l.startswith(('{"ok"', '{"err"'))]

def run(lines):
    out = subprocess.run([tool, f"--place={archive}"], env=env, input=("\n".join(lines) + "\n").encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return answers(out)

def import_into(target):
    return request("import_zip_to_vault", zipPath=archive, targetAbsPath=target)

def folder_problems():
    """What the folder vault shows that no import may leave: a staging folder, a
    target with fewer notes than the archive, an empty note."""
    problems = []
    for entry in os.scandir(vault):
        if STAGING.match(entry.name):
            problems.append(f"staging folder {entry.name}")
        elif entry.name.startswith("Imported"):
            count = 0
            for root, _, files in os.walk(entry.path):
                for name in files:
                    count += 1
                    if os.path.getsize(os.path.join(root, name)) == 0:
                        problems.append(f"empty note {os.path.relpath(os.path.join(root, name), vault)}")
            if count != NOTES:
                problems.append(f"{entry.name} holds {count} notes")
    return problems

def killed_import(target, delay):
    proc = subprocess.Popen([tool, f"--place={archive}"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write((import_into(target) + "\n").encode())
    proc.stdin.flush()
    time.sleep(delay)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    proc.stdin.close()

rng = random.Random(78)
started = time.monotonic()
done = run([import_into(os.path.join(vault, "Imported-whole"))])
length = time.monotonic() - started
if done[0].get("ok", {}).get("filesImported") != NOTES:
    sys.exit(f"a whole import: {done}")

# --- folder vault: the target is whole or missing after each kill, hidden staging
# folders aside; the next start takes those away ---
for k in range(FOLDER_KILLS):
    delay = length * (k + rng.random()) / FOLDER_KILLS
    killed_import(os.path.join(vault, f"Imported-{k}"), delay)
    problems = [p for p in folder_problems() if not p.startswith("staging folder")]
    if problems:
        sys.exit(f"after a kill at {delay:.3f} s of {length:.3f} s: {problems[:5]}")
run([request("get_storage_info")])
problems = folder_problems()
if problems:
    sys.exit(f"after a start: {problems[:5]}")

# --- database vault: a killed import leaves nothing in the database ---
migrated = run([request("migrate_fs_to_db", force=False),
                request("write_vault_settings", vaultPath=vault,
                        json='{"storageBackend":"libsql"}')])
if "ok" not in migrated[0]:
    sys.exit(f"migration: {migrated}")
def listed(folder):
    return run([request("read_directory", dir=folder)])[0]["ok"]["files"]

def db_problems(name):
    """A folder the database lists: it holds every note of the archive, none empty."""
    folders = listed(os.path.join(vault, name))
    entries = [e for f in run([request("read_directory", dir=f["file_path"]) for f in folders])
               for e in f["ok"]["files"]]
    problems = [f"empty note {e['file_path']}" for e in entries if e["size"] == 0]
    if len(entries) != NOTES:
        problems.append(f"{name} holds {len(entries)} notes")
    return problems

before = {e["file_name"] for e in listed(vault)}
for k in range(DB_KILLS):
    delay = length * (k + rng.random()) / DB_KILLS
    killed_import(os.path.join(vault, f"InDb-{k}"), delay)
    now = {e["file_name"] for e in listed(vault)}
    problems = [p for name in sorted(now - before) for p in db_problems(name)]
    if problems:
        sys.exit(f"after a kill at {delay:.3f} s in the database: {problems[:5]}")
    before = now
print(f"import_kills.sh: ok (imports of {length:.2f} s, {FOLDER_KILLS} + {DB_KILLS} kills)")
PY
