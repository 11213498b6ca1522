"""The files a release artefact holds, read from the artefact itself (packaging/sbom and
packaging/check-sbom share it)."""

import io
import os
import posixpath
import subprocess
import tarfile
import tempfile
import zipfile
from dataclasses import dataclass


@dataclass
class Entry:
    name: str          # path inside the artefact, without a leading "./"
    data: bytes        # contents (of the target, for a symbolic link)
    link: str = ""     # target of a symbolic link


def _tar_entries(stream):
    entries, links = {}, {}
    with tarfile.open(fileobj=stream) as archive:
        for member in archive.getmembers():
            name = member.name.removeprefix("./")
            if member.isfile():
                entries[name] = Entry(name, archive.extractfile(member).read())
            elif member.issym():
                links[name] = member.linkname
    for name, target in links.items():
        resolved = posixpath.normpath(posixpath.join(posixpath.dirname(name), target))
        data = entries[resolved].data if resolved in entries else b""
        entries[name] = Entry(name, data, target)
    return [entries[name] for name in sorted(entries)]


def _msi_entries(path):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, os.path.abspath(path)], check=True,
                       stdout=subprocess.DEVNULL)
        entries = []
        for top, _, names in os.walk(folder):
            for file_name in names:
                full = os.path.join(top, file_name)
                with open(full, "rb") as stream:
                    entries.append(Entry(os.path.relpath(full, folder), stream.read()))
        return sorted(entries, key=lambda entry: entry.name)


def artefact_files(path):
    """The regular files and symbolic links of PATH (.tar.gz, .tgz, .deb, .zip or .msi), by name."""
    if path.endswith((".tar.gz", ".tgz")):
        with open(path, "rb") as stream:
            return _tar_entries(stream)
    if path.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True,
                              check=True).stdout
        return _tar_entries(io.BytesIO(data))
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return sorted((Entry(info.filename, archive.read(info)) for info in archive.infolist()
                           if not info.is_dir()), key=lambda entry: entry.name)
    if path.endswith(".msi"):
        return _msi_entries(path)
    raise ValueError(f"{path}: not a kind of artefact this knows")
