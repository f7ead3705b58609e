#!/usr/bin/env python3
"""ci/wine.py copies new prefixes from a machine-level cache only where root
and the caller alone can change the cache folder, every folder above it
(a sticky one aside), every link on the way and the cache's lock: one row
per kind of folder. A folder or link of another user's needs root to make;
without root those rows are skipped.

    winecache_test.py CI_FOLDER
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
import wine  # noqa: E402

as_root = os.getuid() == 0
base = tempfile.mkdtemp(prefix="voltrim-winecache-")
os.chmod(base, 0o755)
for name, mode in (("private", 0o755), ("others", 0o755), ("links", 0o755), ("group", 0o775),
                   ("everyone", 0o777), ("sticky", 0o1777), ("lock-open", 0o755), ("lock-others", 0o755)):
    os.mkdir(os.path.join(base, name))
    os.chmod(os.path.join(base, name), mode)
os.symlink(os.path.join(base, "everyone"), os.path.join(base, "link-to-everyone"))
for name, mode in (("lock-open", 0o666), ("lock-others", 0o644)):
    lock = os.path.join(base, name, ".lock")
    open(lock, "w").close()
    os.chmod(lock, mode)
if as_root:
    os.chown(os.path.join(base, "others"), 65534, 65534)
    os.chown(os.path.join(base, "lock-others", ".lock"), 65534, 65534)
    os.symlink(os.path.join(base, "private"), os.path.join(base, "links", "link-to-private"))
    os.lchown(os.path.join(base, "links", "link-to-private"), 65534, 65534)

ROWS = [
    ("a folder of this user's", "private", True, False),
    ("one in a sticky folder", "sticky/new", True, False),
    ("a folder its group may write", "group", False, False),
    ("a folder everyone may write", "everyone", False, False),
    ("one in a folder everyone may write", "everyone/new", False, False),
    ("a sticky folder itself", "sticky", False, False),
    ("one behind a link to a folder everyone may write", "link-to-everyone/new", False, False),
    ("a lock everyone may write", "lock-open", False, False),
    ("a folder of another user's", "others", False, True),
    ("a lock of another user's", "lock-others", False, True),
    ("a link of another user's, to a folder of this user's", "links/link-to-private", False, True),
]

failed = False
for name, folder, taken, needs_root in ROWS:
    if needs_root and not as_root:
        print(f"skip {name} (needs root)")
        continue
    root = os.path.join(base, folder)
    os.makedirs(root, mode=0o755, exist_ok=True)
    problem = wine.untrusted(root) or wine.untrusted_lock(os.path.join(root, ".lock"))
    if (problem is None) == taken:
        print(f"ok   {name}: {'taken' if taken else problem}")
    else:
        print(f"FAIL {name}: wanted {'taken' if taken else 'refused'}, got {problem or 'taken'}")
        failed = True
shutil.rmtree(base)
sys.exit(1 if failed else 0)
