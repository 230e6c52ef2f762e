#!/usr/bin/python3
"""Packs the sample product into the archives the installer carries.

clap.zip    one entry, Cindervale.clap (mode 0100755)
vst3.zip    two folder entries with the DOS directory attribute, then Cindervale.so
presets.zip folder entries without the DOS attribute, .kvpreset files (0100644 or 0100666),
            macOS metadata entries that extraction must skip, and User/Default.kvpreset
Every entry is made on Unix (version-made-by host 3) with a Unix mode; files are deflated,
folders stored with size 0. Times are fixed so that the archives are reproducible.
"""
import argparse
import os
import shutil
import zipfile

STAMP = (2024, 5, 17, 12, 0, 0)
UNIX = 3
DOS_DIRECTORY = 0x10

FACTORY_CATEGORIES = ["Basics", "FX", "Ambient", "Bass", "Pads", "Vintage FM", "MPE", "Keys", "Dubstep"]
ARTISTS = ["Mara Quill", "Otto Venn"]
FACTORY_COUNT = 269
ARTIST_COUNT = 47
DEFAULT_PRESET_SIZE = 14141


def entry(name, mode, dos_attributes=0):
    info = zipfile.ZipInfo(name, date_time=STAMP)
    info.create_system = UNIX
    info.external_attr = (mode << 16) | dos_attributes
    return info


def add_folder(archive, name, dos_directory):
    info = entry(name, 0o040755, DOS_DIRECTORY if dos_directory else 0)
    info.compress_type = zipfile.ZIP_STORED
    archive.writestr(info, b"")


def add_file(archive, name, data, mode):
    info = entry(name, mode)
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def preset_bytes(name, index, size=None):
    body = (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        f"<Preset name=\"{name}\" engine=\"Cindervale\" seed=\"{index}\">\n"
    )
    params = []
    value = (index * 2654435761) & 0xFFFFFFFF
    for p in range(48):
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        params.append(f"  <Param id=\"{p}\" value=\"{(value % 10000) / 10000:.4f}\"/>\n")
    body += "".join(params) + "</Preset>\n"
    data = body.encode()
    if size is not None:
        filler = b"<!-- user settings -->\n"
        while len(data) < size:
            data += filler
        data = data[:size - 1] + b"\n"
    return data


def apple_double(name):
    return b"\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        " + name.encode()[:32].ljust(32, b"\x00")


def write_clap(path, plugin):
    with zipfile.ZipFile(path, "w") as archive:
        add_file(archive, "Cindervale.clap", plugin, 0o100755)


def write_vst3(path, plugin):
    with zipfile.ZipFile(path, "w") as archive:
        add_folder(archive, "Cindervale.vst3/Contents/", True)
        add_folder(archive, "Cindervale.vst3/Contents/x86_64-linux/", True)
        add_file(archive, "Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", plugin, 0o100755)


def write_presets(path):
    files = []
    per_category = [FACTORY_COUNT // len(FACTORY_CATEGORIES)] * len(FACTORY_CATEGORIES)
    for i in range(FACTORY_COUNT - sum(per_category)):
        per_category[i] += 1
    for category, count in zip(FACTORY_CATEGORIES, per_category):
        for n in range(count):
            files.append(f"Factory/{category}/{category} {n + 1:02d}.kvpreset")
    per_artist = [ARTIST_COUNT - ARTIST_COUNT // 2, ARTIST_COUNT // 2]
    for artist, count in zip(ARTISTS, per_artist):
        for n in range(count):
            files.append(f"Artist/{artist}/{artist.split()[0]} {n + 1:02d}.kvpreset")

    metadata = ["Artist/.DS_Store", "Factory/.DS_Store", "Factory/Basics/.DS_Store", "User/.DS_Store"]
    apple = []
    for name in files[:59] + ["User/Default.kvpreset"]:
        folder, _, leaf = name.rpartition("/")
        apple.append(f"__MACOSX/{folder}/._{leaf}")

    with zipfile.ZipFile(path, "w") as archive:
        add_folder(archive, "Factory/", False)
        for category in FACTORY_CATEGORIES:
            add_folder(archive, f"Factory/{category}/", False)
        add_folder(archive, "Artist/", False)
        for artist in ARTISTS:
            add_folder(archive, f"Artist/{artist}/", False)
        add_folder(archive, "User/", False)
        for index, name in enumerate(files):
            add_file(archive, name, preset_bytes(name, index), 0o100666 if index % 7 == 0 else 0o100644)
        add_file(archive, "User/Default.kvpreset", preset_bytes("Default", 0, DEFAULT_PRESET_SIZE), 0o100644)
        for name in metadata:
            add_file(archive, name, b"\x00\x00\x00\x01Bud1" + bytes(24), 0o100644)
        for name in apple:
            add_file(archive, name, apple_double(name), 0o100644)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True, help="the product version the plug-in's marker carries")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with open(args.plugin, "rb") as f:
        plugin = f.read()
    if f"com.kelvane.version={args.version}-demo\x00".encode() not in plugin:
        raise SystemExit("the plug-in library lacks its version marker")
    write_clap(os.path.join(args.out, "clap.zip"), plugin)
    write_vst3(os.path.join(args.out, "vst3.zip"), plugin)
    write_presets(os.path.join(args.out, "presets.zip"))
    shutil.copyfile(args.changelog, os.path.join(args.out, "CHANGELOG.md"))


if __name__ == "__main__":
    main()
