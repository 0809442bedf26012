"""get_machine_info(): the ten keys, where each value comes from, its fallbacks and the fingerprint."""

from __future__ import annotations

import hashlib
import ipaddress
import json
import os
import platform
import re
import socket
from pathlib import Path

import pytest

import _vyr_testing as hooks
import vyr_utils

KEY_TYPES = {
    "machine_name": str, "machine_os": str, "machine_os_version": str, "machine_os_arch": str, "machine_ip": str,
    "machine_mac": str, "cpu_count": int, "cpu_brand": str, "total_memory": int, "machine_fingerprint": int,
}
NO_MAC = "00:00:00:00:00:00"


@pytest.fixture(scope="module")
def info():
    return vyr_utils.get_machine_info()


def fingerprint_in_python(name, mac, brand, memory, arch, os_name):
    text = f"{name}-{mac}-{brand}-{memory}-{arch}-{os_name}"
    return text, int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "big")


def test_keys_in_order_with_their_types(info):
    assert list(info) == list(KEY_TYPES)
    assert {key: type(value) for key, value in info.items()} == KEY_TYPES
    assert info["machine_os_arch"] == "x86_64" == platform.machine()
    assert info["cpu_count"] > 0 and info["total_memory"] > 0 and 0 <= info["machine_fingerprint"] < 2**64


def test_fingerprint_is_recomputed_from_the_returned_values(info):
    values = [info[key] for key in ("machine_name", "machine_mac", "cpu_brand", "total_memory", "machine_os_arch",
                                    "machine_os")]
    assert info["machine_fingerprint"] == fingerprint_in_python(*values)[1]
    assert hooks.fingerprint(*values) == fingerprint_in_python(*values)


@pytest.mark.parametrize(
    "values",
    [("host1", "0A:1B:2C:3D:4E:5F", "CPU X", 8589934592, "x86_64", "Ubuntu"),
     ("unknown", NO_MAC, "unknown", 0, "x86_64", "unknown"), ("h\u00f6st", NO_MAC, "\u00e9", 2**64 - 1, "x86_64", "")],
)
def test_fingerprint_of_given_values(values):
    text, fingerprint = hooks.fingerprint(*values)
    assert (text, fingerprint) == fingerprint_in_python(*values)
    if values[0] == "host1":
        assert text == "host1-0A:1B:2C:3D:4E:5F-CPU X-8589934592-x86_64-Ubuntu"


def test_every_fingerprint_keeps_its_bits_in_json(info):
    written = json.loads(hooks.json_dumps(info))
    assert written == dict(info) and list(written) == sorted(info)


def test_machine_name_is_the_host_name(info):
    assert info["machine_name"] == socket.gethostname()


def test_os_name_and_version_come_from_os_release(info):
    try:
        release = platform.freedesktop_os_release()
    except OSError:
        pytest.skip("no os-release file")
    assert (info["machine_os"], info["machine_os_version"]) == (release.get("NAME", "unknown"),
                                                                release.get("VERSION_ID", "unknown"))


def test_ip_is_the_source_address_of_the_default_route(info):
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(("8.8.8.8", 9))
            expected = probe.getsockname()[0]
    except OSError:
        expected = None
    ipaddress.ip_address(info["machine_ip"])
    if expected is not None:
        assert info["machine_ip"] == expected


def test_mac_is_the_first_non_zero_hardware_address(info):
    interfaces = sorted(Path("/sys/class/net").iterdir(), key=lambda p: int((p / "ifindex").read_text()))
    addresses = [(p / "address").read_text().strip().upper() for p in interfaces if int((p / "addr_len").read_text()) >= 6]
    expected = next((a[:17] for a in addresses if a[:17] != NO_MAC), NO_MAC)
    assert re.fullmatch(r"([0-9A-F]{2}:){5}[0-9A-F]{2}", info["machine_mac"])
    assert info["machine_mac"] == expected


def test_processors_and_memory(info):
    lines = Path("/proc/cpuinfo").read_text().splitlines()
    assert info["cpu_count"] == sum(1 for line in lines if line.split(":")[0].strip() == "processor")
    brands = [line.split(":", 1)[1].strip() for line in lines if line.startswith("model name")]
    assert info["cpu_brand"] == (brands[0] if brands else "unknown")
    assert info["total_memory"] == os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")


def test_every_call_asks_afresh_and_agrees(info):
    again = vyr_utils.get_machine_info()
    assert again is not info and again == info


@pytest.mark.parametrize(
    "buffer, expected",
    [(b"host1\0\0\0", "host1"), (b"host1", "host1"), (b"h\xc3\xb6st\0", "h\u00f6st"), (b"bad\xff\0", "unknown"),
     (b"ok\0\xff", "ok"), (b"\0", "")],
)
def test_host_name_text(buffer, expected):
    assert hooks.host_name_text(buffer) == expected


OS_RELEASE = b'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nID=debian\n'
LSB_RELEASE = b"DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"


@pytest.mark.parametrize(
    "os_release, lsb_release, expected",
    [(OS_RELEASE, LSB_RELEASE, ("Debian GNU/Linux", "12")),
     (b"", LSB_RELEASE, ("Ubuntu", "22.04")),
     (b"NAME=Arch\nBUILD_ID=rolling\n", LSB_RELEASE, ("Arch", "22.04")),
     (b"NAME=Arch\n", b"", ("Arch", "unknown")),
     (b"", b"", ("unknown", "unknown")),
     (b"NAME='Single Quoted'\nVERSION_ID=\"\"\n", b"", ("Single Quoted", "unknown")),
     (b'NAME="Say \\"hi\\" \\\\ \\$x"\n', b"", ('Say "hi" \\ $x', "unknown")),
     (b"# NAME=Commented\n  NAME=Indented  \nVERSION_ID=1\nVERSION_ID=2\n", b"", ("Indented", "2")),
     (b"NAME=\xff\xfe\n", b"DISTRIB_ID=Fallback\n", ("Fallback", "unknown")),
     (b"PRETTY_NAME=x\nNAMES=y\n", b"", ("unknown", "unknown"))],
)
def test_os_release_fields_and_fallbacks(os_release, lsb_release, expected):
    assert hooks.os_release(os_release, lsb_release) == expected


LOOPBACK = (True, bytes(6))
ETHER = (True, bytes.fromhex("0a1b2c3d4e5f"))
INET = (False, bytes(4))


@pytest.mark.parametrize(
    "entries, expected",
    [([LOOPBACK, INET, ETHER], "0A:1B:2C:3D:4E:5F"),
     ([LOOPBACK, INET], NO_MAC),
     ([], NO_MAC),
     ([(False, bytes.fromhex("0a1b2c3d4e5f")), ETHER], "0A:1B:2C:3D:4E:5F"),
     ([ETHER, (True, bytes.fromhex("ffffffffffff"))], "0A:1B:2C:3D:4E:5F"),
     ([(True, bytes.fromhex("000000000001")), ETHER], "00:00:00:00:00:01"),
     ([(True, bytes.fromhex("c0a80001")), ETHER], "0A:1B:2C:3D:4E:5F"),
     ([(True, bytes.fromhex("0000000000001122")), ETHER], "0A:1B:2C:3D:4E:5F"),
     ([(True, bytes.fromhex("a1b2c3d4e5f60708")), ETHER], "A1:B2:C3:D4:E5:F6")],
    ids=["first-non-zero", "loopback-only", "none", "not-link-layer", "first-wins", "one-bit", "short-address",
         "zero-first-six", "longer-address"],
)
def test_mac_selection(entries, expected):
    assert hooks.mac_text(entries) == expected


CPUINFO = b"""processor\t: 0
vendor_id\t: GenuineIntel
model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz
flags\t\t: fpu vme

processor\t: 1
model name\t: Other CPU
"""


@pytest.mark.parametrize(
    "cpuinfo, expected",
    [(CPUINFO, (2, "Intel(R) Xeon(R) CPU @ 2.20GHz")),
     (b"processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\nmodel name\t: Late\n", (2, "unknown")),
     (b"processor\t: 0\nmodel name\t:\n", (1, "unknown")),
     (b"processor\t: 0\nmodel name\t: \xff\n", (1, "unknown")),
     (b"", (0, "unknown"))],
)
def test_processors(cpuinfo, expected):
    assert hooks.processors(cpuinfo) == expected


@pytest.mark.parametrize(
    "meminfo, expected",
    [(b"MemTotal:       16318412 kB\nMemFree:         1 kB\n", 16318412 * 1024),
     (b"MemFree: 5 kB\nMemTotal: 8 kB", 8192), (b"MemFree: 5 kB\n", 0), (b"MemTotal: lots kB\n", 0), (b"", 0)],
)
def test_memory_total(meminfo, expected):
    assert hooks.memory_total(meminfo) == expected
