"""What the Python tests share: a corpus of every input kind, made once per
run by vmgen and the program (VMCONVRT_VMGEN, VMCONVRT_PROGRAM), and the
program itself to compare with."""

import functools
import os
import subprocess
import tempfile

PROGRAM = os.environ["VMCONVRT_PROGRAM"]
VMGEN = os.environ["VMCONVRT_VMGEN"]
SOURCE_DIR = os.environ.get("VMCONVRT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LAYOUTS = {"vga13": "8bit", "ega10": "4plane", "bitmap": "1bit", "cga4": "2bit"}

_work = tempfile.TemporaryDirectory(prefix="vmconvrt-python-")
WORK = _work.name


def run_program(source, target, *options):
    """The program's conversion in WORK; its output's bytes."""
    if os.path.exists(path(target)):
        os.remove(path(target))
    subprocess.run([PROGRAM, source, target, *options], cwd=WORK, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return read(target)


def read(name):
    with open(os.path.join(WORK, name), "rb") as file:
        return file.read()


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb") as file:
        file.write(data)
    return path(name)


@functools.lru_cache(maxsize=None)
def corpus():
    """{name: layout} of the old pictures: both kinds, each layout, packed and raw."""
    made = {}
    subprocess.run([VMGEN, "v2", path("house.pic"), "320", "200"], check=True)
    subprocess.run([VMGEN, "v2", path("noise.pic"), "33", "7", "--packing", "1", "--noise", "3"], check=True)
    made.update({"house.pic": "8bit", "noise.pic": "8bit"})
    for layout, name in LAYOUTS.items():
        subprocess.run([VMGEN, "picture", path(f"{layout}.st"), "37", "9", "--layout", layout,
                        "--noise", "5"], check=True)
        subprocess.run([VMGEN, "picture", path(f"{layout}-packed.st"), "64", "40", "--layout", layout,
                        "--packed"], check=True)
        made.update({f"{layout}.st": name, f"{layout}-packed.st": name})
    return made
