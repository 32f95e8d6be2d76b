"""rudovad-exporter run with the real librudovad.so inside a simulated machine.

ctest starts this script under rudovad-sim, so the exporter, rudovad-query, promtool and the
test's own Prometheus all run in the machine's private network namespace: every port on its
loopback is free, nothing reaches the real network, and the machine directory
($RUDOVAD_SIM_ROOT) is at hand for counting the library's commands and changing the machine
while the exporter runs. --scenario picks the test classes for the machine ctest built.
"""

import argparse
import asyncio
import base64
import contextlib
import ctypes
import gzip
import http.client
import json
import os
import re
import selectors
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

ARGS = None

# Where the sim's boards keep their telemetry registers in the first PCI memory region, per
# model (sim/board_desc.h), and the byte of the temperature field (register 0x9C, bits 8-15).
REGISTER_BLOCK = {"a300": 0x02D81000, "a310": 0x002E1000, "a200": 0x00C88000, "a210": 0x00C88000}
TEMPERATURE_BYTE = 0x9D

BOARD_METRICS = [
    "rudovad_gpu_temperature_celsius",
    "rudovad_gpu_power_watts",
    "rudovad_gpu_voltage_volts",
    "rudovad_gpu_clock_hertz",
    "rudovad_gpu_fan_speed_ratio",
]


def deadline_loop(seconds, step=0.1):
    """Yields until seconds have passed; the caller breaks out when its condition holds."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        yield
        time.sleep(step)


# --- the exposition format -------------------------------------------------------------

SAMPLE_LINE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL_PAIR = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def unescape(value):
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def parse_exposition(text):
    """{(name, frozenset of label pairs): value} of every sample line."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE_LINE.match(line)
        if not match:
            raise AssertionError(f"not a sample line: {line!r}")
        labels = frozenset((k, unescape(v)) for k, v in LABEL_PAIR.findall(match.group(2) or ""))
        samples[(match.group(1), labels)] = float(match.group(3))
    return samples


def value_labels(samples, name):
    """The labels of the one sample of name."""
    found = [dict(labels) for n, labels in samples if n == name]
    if len(found) != 1:
        raise AssertionError(f"{name}: {len(found)} samples")
    return found[0]


def without_process(text):
    """The exposition without the process_* series, which change from one scrape to the next."""
    if isinstance(text, bytes):
        text = text.decode()
    return "".join(line for line in text.splitlines(keepends=True) if "process_" not in line)


def names_of(samples):
    return {name for name, _ in samples}


def value_of(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


# --- what the documents say the metrics must be ----------------------------------------

def expected_series(info):
    """The series the exporter must show for the library's information document, with units
    converted independently of the exporter: MHz, percent, MiB and GiB as the library gives
    them."""
    series = {}

    def put(name, labels, value):
        series[(name, frozenset(labels.items()))] = value

    for gpu in info:
        bdf = gpu["bdf"]
        static, dynamic = gpu["static"], gpu["dynamic"]
        put("rudovad_gpu_info", {
            "bdf": bdf, "name": static["GPU_NAME"], "device_id": static["GPU_DEVICE_ID"],
            "serial": static["GPU_SN"], "part_number": static["GPU_PN"],
            "firmware_version": static["GPU_FIRMWARE_VERSION"],
            "driver_version": static["GPU_DRIVER_VERSION"]}, 1)
        link = re.fullmatch(r"PCIe Gen(\d+) x(\d+)", static["GPU_BUS_INTERFACE_TYPE"])
        put("rudovad_gpu_pcie_link_info",
            {"bdf": bdf, "generation": link.group(1), "width": link.group(2)}, 1)
        put("rudovad_gpu_pcie_link_width_lanes", {"bdf": bdf}, float(link.group(2)))
        put("rudovad_gpu_pcie_link_generation", {"bdf": bdf}, float(link.group(1)))
        put("rudovad_gpu_temperature_celsius", {"bdf": bdf}, float(dynamic["GPU_TEMPERATURE"]))
        put("rudovad_gpu_power_watts", {"bdf": bdf}, float(dynamic["GPU_CURRENT_POWER"]))
        put("rudovad_gpu_voltage_volts", {"bdf": bdf}, float(dynamic["GPU_VDDC"]))
        put("rudovad_gpu_clock_hertz", {"bdf": bdf, "clock": "core"},
            float(dynamic["GPU_CURRENT_FREQUENCY"]) * 1e6)
        put("rudovad_gpu_clock_hertz", {"bdf": bdf, "clock": "memory"},
            float(dynamic["GPU_CURRENT_MEM_FREQUENCY"]) * 1e6)
        put("rudovad_gpu_fan_speed_ratio", {"bdf": bdf}, float(dynamic["GPU_FAN_SPEED"]) / 100)
        put("rudovad_gpu_memory_total_bytes", {"bdf": bdf},
            float(static["GPU_VIDEO_STORAGE"]) * 2**30)
        put("rudovad_gpu_memory_used_bytes", {"bdf": bdf},
            float(dynamic["GPU_USAGE_VIDEO_STORAGE_SIZE"]) * 2**20)
        for core in gpu["cores"]:
            put("rudovad_gpu_utilization_ratio", {"bdf": bdf, "core": core["RENDER_ID"]},
                float(core["GPU_USAGE"]) / 100)
        for vpu in gpu["vpus"]:
            put("rudovad_gpu_vpu_utilization_ratio", {"bdf": bdf, "vpu": vpu["VPU_ID"]},
                float(vpu["VPU_USAGE"]) / 100)
    return series


def query_documents():
    """The information document as rudovad-query prints it in this machine."""
    result = subprocess.run([ARGS.query, "--lib", ARGS.lib, "--json"],
                            capture_output=True, text=True, timeout=30, check=True)
    return json.loads(result.stdout)


def command_count(name):
    """How many times the library ran a stand-in (the machine's command log)."""
    path = os.path.join(os.environ["RUDOVAD_SIM_ROOT"], "log", "commands.log")
    with open(path, encoding="utf-8") as log:
        return sum(1 for line in log if line.split(" ", 1)[0] == name)


# --- processes -------------------------------------------------------------------------

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop(process, seconds=5):
    """SIGTERM, then SIGKILL when it does not end in time; returns the exit code."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def listening_addresses(stderr):
    stderr.seek(0)
    return re.findall(r"listening on (\S+)", stderr.read())


@contextlib.contextmanager
def exporter(*options, lib=None, listen=("127.0.0.1:0",), env=None, count=None):
    """A running exporter, by default on a free loopback port; yields (process, first address,
    stderr file) once it has said where it listens (count addresses, one per --listen without
    it). Afterwards it must stop with status 0 on SIGTERM."""
    with tempfile.TemporaryFile(mode="w+") as stderr:
        listening = [word for address in listen for word in ("--listen", address)]
        command = [ARGS.exporter, "--lib", lib or ARGS.lib, *listening, *options]
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=stderr, text=True,
                                   env=env)
        try:
            addresses = []
            for _ in deadline_loop(10):
                addresses = listening_addresses(stderr)
                if len(addresses) >= (count or len(listen)) or process.poll() is not None:
                    break
            if not addresses:
                stderr.seek(0)
                raise AssertionError(f"exporter did not start: {stderr.read()}")
            yield process, addresses[0], stderr
        except BaseException:
            stop(process)
            raise
        # A clean stop, also with the sanitizers' checks at exit.
        code = stop(process)
        if code != 0:
            stderr.seek(0)
            raise AssertionError(f"exporter ended with {code}: {stderr.read()[-4000:]}")


def request(address, method="GET", path="/metrics", headers=None, timeout=10, tls=None,
            raw=False):
    """(status, headers, body text, or bytes when raw) of one request; tls: an SSLContext for
    HTTPS."""
    host, port = address.rsplit(":", 1)
    host = host.strip("[]")
    if tls is None:
        connection = http.client.HTTPConnection(host, int(port), timeout=timeout)
    else:
        connection = http.client.HTTPSConnection(host, int(port), timeout=timeout, context=tls)
    try:
        connection.putrequest(method, path, skip_accept_encoding=True)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        return response.status, dict(response.getheaders()), body if raw else body.decode()
    finally:
        connection.close()


def scrape(address):
    status, _, body = request(address)
    if status != 200:
        raise AssertionError(f"/metrics gave {status}")
    return body


def promtool_check(text):
    return subprocess.run([ARGS.promtool, "check", "metrics"], input=text, capture_output=True,
                          text=True, timeout=30)


# --- tests on the default machine ------------------------------------------------------

class DefaultMachineTest(unittest.TestCase):
    def test_values_match_the_documents(self):
        info = query_documents()
        with exporter("--min-interval", "0") as (_, address, _):
            samples = parse_exposition(scrape(address))
        expected = expected_series(info)
        for key, value in expected.items():
            self.assertIn(key, samples)
            self.assertAlmostEqual(samples[key], value, places=6, msg=str(key))
        gpu_series = {k for k in samples if k[0].startswith("rudovad_gpu_")}
        self.assertEqual(gpu_series, set(expected))
        self.assertEqual(value_of(samples, "rudovad_up"), 1)
        self.assertEqual(value_of(samples, "rudovad_exporter_gpus"), len(info))
        self.assertEqual(value_of(samples, "rudovad_exporter_board_access"), 1)
        self.assertGreater(value_of(samples, "rudovad_exporter_scrape_duration_seconds"), 0)
        for call in ("load", "idev_get_device", "idev_get_info"):
            self.assertEqual(value_of(samples, "rudovad_exporter_library_errors_total", call=call),
                             0)

    def test_promtool_accepts_the_output(self):
        with exporter() as (_, address, _):
            text = scrape(address)
        checked = promtool_check(text)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_routes_and_methods(self):
        with exporter() as (_, address, _):
            status, headers, body = request(address)
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
            self.assertIn("rudovad_up 1\n", body)
            status, headers, body = request(address, "HEAD")
            self.assertEqual((status, body), (200, ""))
            status, _, body = request(address, path="/")
            self.assertEqual(status, 200)
            self.assertIn('href="/metrics"', body)
            for path in ("/metrics/", "/metric", "/favicon.ico", "/../metrics"):
                self.assertEqual(request(address, path=path)[0], 404, path)
            for method, path in (("POST", "/metrics"), ("PUT", "/"), ("DELETE", "/metrics"),
                                 ("OPTIONS", "/nowhere")):
                status, headers, _ = request(address, method, path)
                self.assertEqual(status, 405, method)
                self.assertEqual(headers.get("Allow"), "GET, HEAD")

    def test_only_the_exact_path_is_served(self):
        with exporter("--web.telemetry-path", "/gpu/metrics") as (_, address, _):
            self.assertEqual(request(address, path="/gpu/metrics")[0], 200)
            self.assertEqual(request(address, path="/gpu/metrics?x=1")[0], 200)
            for path in ("/metrics", "/gpu/metrics%00.txt", "/gpu/metrics%00", "/gpu/metrics.txt",
                         "/gpu/%6detrics", "/gpu/metrics/", "/gpu//metrics", "/gpu/metrics;x"):
                self.assertEqual(request(address, path=path)[0], 404, path)
            status, _, body = request(address, path="/")
            self.assertEqual(status, 200)
            self.assertIn('<a href="/gpu/metrics">', body)

    def test_gzip_when_asked(self):
        with exporter("--min-interval", "30") as (_, address, _):
            status, headers, plain = request(address, raw=True)
            self.assertEqual(status, 200)
            self.assertNotIn("Content-Encoding", headers)
            for accepted in ("gzip", "deflate, gzip;q=0.5", "*"):
                status, headers, packed = request(address, headers={"Accept-Encoding": accepted},
                                                  raw=True)
                self.assertEqual(headers.get("Content-Encoding"), "gzip", accepted)
                self.assertEqual(without_process(gzip.decompress(packed)), without_process(plain))
                self.assertLess(len(packed), len(plain))
            for refused in ("gzip;q=0", "identity", "br"):
                _, headers, body = request(address, headers={"Accept-Encoding": refused},
                                           raw=True)
                self.assertNotIn("Content-Encoding", headers, refused)
                self.assertEqual(without_process(body), without_process(plain))

    def test_build_info_and_process_series(self):
        with exporter() as (process, address, _):
            text = scrape(address)
        checked = promtool_check(text)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        samples = parse_exposition(text)
        build = [dict(labels) for name, labels in samples if name == "rudovad_exporter_build_info"]
        self.assertEqual(len(build), 1)
        self.assertRegex(build[0]["version"], r"^\d+\.\d+\.\d+$")
        self.assertRegex(build[0]["compiler"], r"^(gcc|clang) \d+")
        self.assertEqual(build[0]["protocol_version"],
                         value_labels(samples, "rudovad_library_info")["protocol_version"])
        started = value_of(samples, "process_start_time_seconds")
        self.assertLess(abs(started - time.time()), 60)
        self.assertGreater(value_of(samples, "process_resident_memory_bytes"), 1 << 20)
        self.assertGreaterEqual(value_of(samples, "process_virtual_memory_bytes"),
                                value_of(samples, "process_resident_memory_bytes"))
        self.assertGreaterEqual(value_of(samples, "process_cpu_seconds_total"), 0)
        self.assertGreaterEqual(value_of(samples, "process_max_fds"),
                                value_of(samples, "process_open_fds"))
        self.assertGreater(value_of(samples, "process_open_fds"), 3)

    def test_listen_address_forms(self):
        # A host name, every address, and more than one address at once.
        with exporter(listen=("localhost:0",)) as (_, address, stderr):
            addresses = listening_addresses(stderr)
            self.assertTrue(all(a.startswith(("127.", "[::1]")) for a in addresses), addresses)
            self.assertEqual(request(address)[0], 200)
        with exporter(listen=(":0",), count=2) as (_, _, stderr):
            addresses = listening_addresses(stderr)
            self.assertEqual(sorted(a.rsplit(":", 1)[0] for a in addresses), ["0.0.0.0", "[::]"])
            for address in addresses:
                port = address.rsplit(":", 1)[1]
                local = "127.0.0.1" if address.startswith("0.0.0.0") else "[::1]"
                self.assertEqual(request(f"{local}:{port}")[0], 200, address)
        with exporter(listen=("127.0.0.1:0", "[::1]:0")) as (_, _, stderr):
            addresses = listening_addresses(stderr)
            self.assertEqual(len(addresses), 2)
            for address in addresses:
                self.assertEqual(request(address)[0], 200, address)

    def test_without_lspci_up_is_0_with_the_reason(self):
        with tempfile.TemporaryDirectory() as empty:
            environment = dict(os.environ, PATH=empty)
            with exporter(env=environment) as (_, address, _):
                text = scrape(address)
        self.assertEqual(promtool_check(text).returncode, 0)
        samples = parse_exposition(text)
        self.assertEqual(value_of(samples, "rudovad_up", reason="lspci missing"), 0)
        self.assertIsNone(value_of(samples, "rudovad_up"))
        self.assertIsNone(value_of(samples, "rudovad_exporter_gpus"))
        self.assertFalse(any(name.startswith("rudovad_gpu_") for name in names_of(samples)))

    def test_oversized_request_is_refused_and_the_server_goes_on(self):
        with exporter() as (_, address, _):
            status, _, _ = request(address, headers={"X-Padding": "a" * 100_000})
            self.assertIn(status, (413, 414, 431))
            self.assertEqual(request(address)[0], 200)

    def test_slow_and_idle_clients_do_not_stall_a_scrape(self):
        with exporter() as (_, address, _):
            host, port = address.rsplit(":", 1)
            clients = []
            try:
                # Half a request each, never finished, and connections that send nothing.
                for number in range(12):
                    client = socket.create_connection((host, int(port)), timeout=5)
                    if number % 2 == 0:
                        client.sendall(b"GET /metrics HTTP/1.1\r\nHost: slow\r\nX-Slow: ")
                    clients.append(client)
                started = time.monotonic()
                self.assertEqual(request(address, timeout=5)[0], 200)
                self.assertLess(time.monotonic() - started, 3)
            finally:
                for client in clients:
                    client.close()

    def test_connections_are_bounded(self):
        def open_descriptors(pid):
            return len(os.listdir(f"/proc/{pid}/fd"))

        with exporter() as (process, address, _):
            host, port = address.rsplit(":", 1)
            scrape(address)
            baseline = open_descriptors(process.pid)
            clients = []
            try:
                for _ in range(100):
                    clients.append(socket.create_connection((host, int(port)), timeout=5))
                time.sleep(0.5)
                # Connections above the limit wait in the listen queue, unaccepted.
                held = open_descriptors(process.pid) - baseline
                self.assertGreater(held, 0)
                self.assertLessEqual(held, 64)
            finally:
                for client in clients:
                    client.close()
            for _ in deadline_loop(5):
                with contextlib.suppress(OSError):
                    if request(address, timeout=2)[0] == 200:
                        break
            else:
                self.fail("no scrape after the idle connections went away")

    def test_sigterm_stops_it_cleanly(self):
        with exporter() as (process, address, stderr):
            scrape(address)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(5), 0)
            stderr.seek(0)
            self.assertIn("stopped", stderr.read())

    def test_scrapes_within_the_minimum_interval_reuse_the_reading(self):
        with exporter("--min-interval", "30") as (_, address, _):
            first = scrape(address)
            after_first = command_count("lspci")
            second = scrape(address)
            self.assertEqual(command_count("lspci"), after_first)
            self.assertEqual(without_process(first), without_process(second))
        with exporter("--min-interval", "0") as (_, address, _):
            scrape(address)
            after_first = command_count("lspci")
            scrape(address)
            self.assertGreater(command_count("lspci"), after_first)

    def test_library_that_cannot_be_loaded_gives_up_0(self):
        with exporter(lib="/nonexistent/librudovad.so.1") as (_, address, stderr):
            text = scrape(address)
            samples = parse_exposition(scrape(address))
            stderr.seek(0)
            self.assertIn("/nonexistent/librudovad.so.1", stderr.read())
        self.assertEqual(value_of(samples, "rudovad_up", reason="library cannot be loaded"), 0)
        self.assertGreaterEqual(
            value_of(samples, "rudovad_exporter_library_errors_total", call="load"), 1)
        self.assertFalse(any(name.startswith("rudovad_gpu_") for name in names_of(samples)))
        self.assertEqual(promtool_check(text).returncode, 0)

    def test_textfile_once(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rudovad.prom")
            result = subprocess.run([ARGS.exporter, "--lib", ARGS.lib, "--textfile", path,
                                     "--once"], capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(os.listdir(folder), ["rudovad.prom"])
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
            with open(path, encoding="utf-8") as file:
                text = file.read()
            self.assertEqual(promtool_check(text).returncode, 0)
            self.assertEqual(value_of(parse_exposition(text), "rudovad_exporter_gpus"), 2)

    def test_textfile_is_replaced_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rudovad.prom")
            process = subprocess.Popen([ARGS.exporter, "--lib", ARGS.lib, "--textfile", path,
                                        "--interval", "0.1"], stderr=subprocess.PIPE, text=True)
            try:
                inodes, reads = set(), 0
                for _ in deadline_loop(3, step=0.005):
                    with contextlib.suppress(FileNotFoundError), open(path, "rb") as file:
                        inodes.add(os.fstat(file.fileno()).st_ino)
                        text = file.read().decode()
                        reads += 1
                        # Every read sees a whole file: it parses and ends with the last family.
                        self.assertIn("rudovad_up 1\n", text)
                        self.assertTrue(text.endswith("\n"))
                        parse_exposition(text)
                    if len(inodes) >= 5:
                        break
                self.assertGreaterEqual(len(inodes), 5, f"{reads} reads")
            finally:
                code = stop(process)
            self.assertEqual(code, 0)
            self.assertEqual(os.listdir(folder), ["rudovad.prom"])

    def test_textfile_in_a_missing_folder_fails(self):
        result = subprocess.run([ARGS.exporter, "--lib", ARGS.lib, "--textfile",
                                 "/nonexistent/folder/rudovad.prom", "--once"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("/nonexistent/folder", result.stderr)

    def test_bad_options(self):
        cases = [
            (["--bogus"], "unknown or ambiguous option --bogus"),
            (["--min-interval", "-1"], "--min-interval"),
            (["--min-interval", "soon"], "--min-interval"),
            (["--min-interval"], "needs a value"),
            (["--listen", "127.0.0.1"], "[HOST]:PORT"),
            (["--listen", "no-such-host.invalid:9854"], "cannot find the address"),
            (["--web.listen-address", ":x"], "port"),
            (["--web.telemetry-path", "metrics"], "--web.telemetry-path"),
            (["--web.telemetry-path", "/a b"], "--web.telemetry-path"),
            (["--textfile", "/tmp/x.prom", "--web.listen-address", ":1"], "--web.listen"),
            (["surplus"], "unexpected argument surplus"),
            (["--listen", "127.0.0.1:65536"], "port"),
            (["--listen", "::1:9854"], "brackets"),
            (["--interval", "5"], "--textfile"),
            (["--once"], "--textfile"),
            (["--textfile", "/tmp/x.prom", "--once", "--interval", "5"], "exclude"),
            (["--textfile", "/tmp/x.prom", "--interval", "0"], "--interval"),
            (["--textfile", "/tmp/x.prom", "--listen", "127.0.0.1:1"], "--listen"),
            (["--once=yes"], "takes no value"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run([ARGS.exporter, *arguments], capture_output=True,
                                        text=True, timeout=10)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 2, result.stderr)
                self.assertIn("Try 'rudovad-exporter --help'", result.stderr)

    def test_help_version_and_a_taken_port(self):
        for word in ("--help", "-h"):
            help_text = subprocess.run([ARGS.exporter, word], capture_output=True, text=True,
                                       timeout=10)
            self.assertEqual(help_text.returncode, 0)
            self.assertIn("--web.listen-address", help_text.stdout)
            self.assertIn("Exit status:", help_text.stdout)
        for word in ("--version", "-V"):
            version = subprocess.run([ARGS.exporter, word], capture_output=True, text=True,
                                     timeout=10)
            self.assertEqual(version.returncode, 0)
            self.assertRegex(version.stdout, r"^rudovad-exporter \d+\.\d+\.\d+\n$")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = subprocess.run([ARGS.exporter, "--listen", f"127.0.0.1:{port}"],
                                    capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"127.0.0.1:{port}", result.stderr)


# --- TLS and basic authentication -----------------------------------------------------

def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """A CA, a server certificate for 127.0.0.1 and localhost signed by it, and a client
    certificate signed by it; made for this run only."""
    paths = {name: os.path.join(folder, name) for name in
             ("ca.key", "ca.crt", "server.key", "server.crt", "client.key", "client.crt",
              "other-ca.key", "other-ca.crt", "san.ext")}
    with open(paths["san.ext"], "w", encoding="utf-8") as file:
        file.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                f"/CN=rudovad test {ca}", "-keyout", paths[f"{ca}.key"], "-out",
                paths[f"{ca}.crt"])
    for name, extra in (("server", ["-extfile", paths["san.ext"]]), ("client", [])):
        request_path = os.path.join(folder, f"{name}.csr")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout",
                paths[f"{name}.key"], "-out", request_path)
        openssl("x509", "-req", "-in", request_path, "-CA", paths["ca.crt"], "-CAkey",
                paths["ca.key"], "-CAcreateserial", "-days", "1", "-out", paths[f"{name}.crt"],
                *extra)
    return paths


def bcrypt_hash(password, cost=5):
    """A $2b$ hash by the system's crypt(3), as an operator's htpasswd -B would make."""
    library = ctypes.CDLL("libcrypt.so.1")
    library.crypt.restype = ctypes.c_char_p
    library.crypt_gensalt.restype = ctypes.c_char_p
    salt = library.crypt_gensalt(b"$2b$", cost, None, 0)
    return library.crypt(password.encode(), salt).decode()


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


def write_web_config(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def tls_context(paths, client=False):
    context = ssl.create_default_context(cafile=paths["ca.crt"])
    if client:
        context.load_cert_chain(paths["client.crt"], paths["client.key"])
    return context


class WebConfigTest(unittest.TestCase):
    """The exporter behind TLS and basic authentication, as a fleet's Prometheus scrapes it."""

    @classmethod
    def setUpClass(cls):
        cls.folder_owner = tempfile.TemporaryDirectory()
        cls.folder = cls.folder_owner.name
        cls.paths = make_certificates(cls.folder)
        cls.password = "correct horse battery"
        cls.config = os.path.join(cls.folder, "web.yml")
        cls.good_text = ("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                         f"basic_auth_users:\n  prometheus: {bcrypt_hash(cls.password)}\n")
        write_web_config(cls.config, cls.good_text)

    @classmethod
    def tearDownClass(cls):
        cls.folder_owner.cleanup()

    def test_prometheus_scrapes_over_tls_with_basic_auth(self):
        with contextlib.ExitStack() as stack:
            folder = stack.enter_context(tempfile.TemporaryDirectory())
            _, address, stderr = stack.enter_context(
                exporter("--web.config.file", self.config, "--min-interval", "0.5"))
            self.assertIn(f"listening on {address} (https)", listening_text(stderr))
            prometheus = Prometheus(folder, address, scrape=(
                "    scheme: https\n"
                f"    tls_config:\n      ca_file: {self.paths['ca.crt']}\n"
                f"    basic_auth:\n      username: prometheus\n      password: {self.password}\n"))
            stack.callback(prometheus.close)
            prometheus.wait_ready()
            prometheus.wait_for('up{job="rudovad"}', lambda r: r and r[0]["value"][1] == "1")
            expected = expected_series(query_documents())
            want = {labels: value for (name, labels), value in expected.items()
                    if name == "rudovad_gpu_temperature_celsius"}
            result = prometheus.wait_for("rudovad_gpu_temperature_celsius", lambda r: len(r) > 0)
            self.assertEqual(series_map(result), want)
            # Nothing about the password reaches the log.
            stderr.seek(0)
            log = stderr.read()
            self.assertNotIn(self.password, log)
            self.assertNotIn("$2b$", log)

    def test_refuses_missing_and_wrong_credentials_and_plain_http(self):
        with exporter("--web.config.file", self.config) as (_, address, _):
            context = tls_context(self.paths)
            status, _, body = request(address, tls=context, headers=basic("prometheus",
                                                                           self.password))
            self.assertEqual(status, 200)
            self.assertIn("rudovad_up 1", body)
            for name, headers in (("none", {}), ("wrong", basic("prometheus", "wrong")),
                                  ("unknown", basic("nobody", self.password)),
                                  ("garbled", {"Authorization": "Basic %%%"})):
                for path in ("/metrics", "/"):
                    status, answer, body = request(address, path=path, tls=context,
                                                   headers=headers)
                    self.assertEqual(status, 401, (name, path))
                    self.assertTrue(answer.get("WWW-Authenticate", "").startswith("Basic "))
                    self.assertNotIn("rudovad_", body)
            # Plain HTTP on the TLS port gets no answer over plain HTTP.
            try:
                status = request(address, timeout=5)[0]
            except (http.client.HTTPException, OSError):
                status = None  # the connection ends with a TLS alert or nothing
            self.assertIn(status, (None, 400))

    def test_client_certificates_when_the_client_ca_is_set(self):
        config = os.path.join(self.folder, "web-client-ca.yml")
        write_web_config(config, "tls_server_config:\n  cert_file: server.crt\n"
                         "  key_file: server.key\n"
                         "  client_auth_type: RequireAndVerifyClientCert\n"
                         "  client_ca_file: ca.crt\n")
        with exporter("--web.config.file", config) as (_, address, _):
            self.assertEqual(request(address, tls=tls_context(self.paths, client=True))[0], 200)
            with self.assertRaises((ssl.SSLError, OSError, http.client.HTTPException)):
                request(address, tls=tls_context(self.paths))
            # A certificate from another CA is refused as well.
            foreign = ssl.create_default_context(cafile=self.paths["ca.crt"])
            foreign.load_cert_chain(self.paths["other-ca.crt"], self.paths["other-ca.key"])
            with self.assertRaises((ssl.SSLError, OSError, http.client.HTTPException)):
                request(address, tls=foreign)

    def test_bad_files_fail_at_start_with_one_line(self):
        cases = {
            "bad-hash.yml": ("basic_auth_users:\n  prometheus: not-a-hash\n",
                             ":2: the password hash of user 'prometheus'"),
            "missing-key.yml": ("tls_server_config:\n  cert_file: server.crt\n"
                                "  key_file: gone.key\n", ":3: key_file"),
            "bad-yaml.yml": ("tls_server_config:\n  cert_file: [server.crt\n",
                             "not valid YAML"),
        }
        for name, (text, reason) in cases.items():
            with self.subTest(name=name):
                path = os.path.join(self.folder, name)
                write_web_config(path, text)
                result = subprocess.run([ARGS.exporter, "--lib", ARGS.lib, "--listen",
                                         "127.0.0.1:0", "--web.config.file", path],
                                        capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(path, lines[0])
                self.assertIn(reason, lines[0])
                self.assertNotIn("not-a-hash", lines[0])

    def test_sighup_reads_the_file_again_and_keeps_the_old_one_when_bad(self):
        config = os.path.join(self.folder, "web-reload.yml")
        write_web_config(config, self.good_text)
        context = tls_context(self.paths)
        right = basic("prometheus", self.password)
        with exporter("--web.config.file", config) as (process, address, stderr):
            self.assertEqual(request(address, tls=context, headers=right)[0], 200)
            write_web_config(config, "basic_auth_users:\n  prometheus: [broken\n")
            process.send_signal(signal.SIGHUP)
            for _ in deadline_loop(5):
                stderr.seek(0)
                if "keeping the configuration in use" in stderr.read():
                    break
            stderr.seek(0)
            log = stderr.read()
            self.assertIn(f"{config}:", log)
            self.assertIn("keeping the configuration in use", log)
            self.assertEqual(request(address, tls=context, headers=right)[0], 200)
            self.assertEqual(request(address, tls=context)[0], 401)
            # A good new file: a new user, and the old one gone.
            write_web_config(config, self.good_text.replace("prometheus:", "scraper:"))
            process.send_signal(signal.SIGHUP)
            for _ in deadline_loop(5):
                stderr.seek(0)
                if "read " + config + " again" in stderr.read():
                    break
            self.assertEqual(request(address, tls=context, headers=basic("scraper",
                                                                          self.password))[0], 200)
            self.assertEqual(request(address, tls=context, headers=right)[0], 401)


def listening_text(stderr):
    stderr.seek(0)
    return stderr.read()


# --- slow and many clients -------------------------------------------------------------

HEADER_DEADLINE = 10  # seconds, the exporter's total time for a request's headers
SLOW_REQUEST = b"GET /metrics HTTP/1.1\r\nHost: slow\r\nX-Slow: " + b"a" * 64


def slow_clients(address, count, first_host=2):
    """count connections, each from its own loopback address (127.0.0.N), as many machines
    would; returns [(socket, opened at)] of those the exporter accepted."""
    host, port = address.rsplit(":", 1)
    clients = []
    for number in range(count):
        source = f"127.0.{(first_host + number) // 250}.{(first_host + number) % 250 + 1}"
        client = socket.socket()
        client.bind((source, 0))
        client.settimeout(5)
        client.connect((host, int(port)))
        client.setblocking(False)
        clients.append((client, time.monotonic()))
    return clients


def trickle(clients, seconds, step=2.0):
    """Sends one byte of a request that never ends on every open client every step seconds,
    for seconds; returns {socket: seconds from its opening to the exporter cutting it}."""
    selector = selectors.DefaultSelector()
    opened = dict(clients)
    for client, _ in clients:
        selector.register(client, selectors.EVENT_READ)
    cut, sent = {}, 0
    end = time.monotonic() + seconds
    next_byte = time.monotonic()
    while time.monotonic() < end and len(cut) < len(clients):
        if time.monotonic() >= next_byte:
            for client, _ in clients:
                if client not in cut:
                    with contextlib.suppress(OSError):
                        client.send(SLOW_REQUEST[sent % len(SLOW_REQUEST):][:1])
            sent += 1
            next_byte += step
        for key, _ in selector.select(timeout=0.1):
            client = key.fileobj
            try:
                data = client.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                cut[client] = time.monotonic() - opened[client]
                selector.unregister(client)
    selector.close()
    return cut


class SlowClientsTest(unittest.TestCase):
    def test_slow_clients_do_not_stop_prometheus_and_are_cut_at_the_deadline(self):
        with contextlib.ExitStack() as stack:
            folder = stack.enter_context(tempfile.TemporaryDirectory())
            _, address, _ = stack.enter_context(exporter("--min-interval", "0.5"))
            prometheus = Prometheus(folder, address)
            stack.callback(prometheus.close)
            prometheus.wait_ready()
            prometheus.wait_for('up{job="rudovad"}', lambda r: r and r[0]["value"][1] == "1")
            clients = slow_clients(address, 200)
            for client, _ in clients:
                stack.callback(client.close)
            cut = trickle(clients, HEADER_DEADLINE + 6)
            # Every client was held until the deadline and cut there, however often it sent.
            self.assertEqual(len(cut), len(clients))
            self.assertGreaterEqual(min(cut.values()), HEADER_DEADLINE - 0.5)
            self.assertLessEqual(max(cut.values()), HEADER_DEADLINE + 2)
            # Every scrape in the meantime succeeded, within a second.
            window = f"{HEADER_DEADLINE + 4}s"
            scrapes = prometheus.query(f'count_over_time(up{{job="rudovad"}}[{window}])')
            self.assertGreaterEqual(float(scrapes[0]["value"][1]), HEADER_DEADLINE)
            lowest = prometheus.query(f'min_over_time(up{{job="rudovad"}}[{window}])')
            self.assertEqual(lowest[0]["value"][1], "1")
            slowest = prometheus.query(
                f'max_over_time(scrape_duration_seconds{{job="rudovad"}}[{window}])')
            self.assertLess(float(slowest[0]["value"][1]), 1)

    def test_one_address_gets_a_few_connections_only(self):
        with exporter() as (_, address, _):
            host, port = address.rsplit(":", 1)
            clients = []
            try:
                for _ in range(24):
                    client = socket.socket()
                    client.bind(("127.0.0.250", 0))
                    client.connect((host, int(port)))
                    client.settimeout(0.5)
                    clients.append(client)
                refused = 0
                for client in clients:
                    try:
                        refused += client.recv(1) == b""
                    except socket.timeout:
                        pass
                    except OSError:
                        refused += 1
                self.assertEqual(refused, 24 - 16)
                self.assertEqual(request(address, timeout=2)[0], 200)
            finally:
                for client in clients:
                    client.close()

    def test_a_new_client_gets_in_when_every_connection_is_taken(self):
        with exporter() as (_, address, _):
            clients = slow_clients(address, 300, first_host=300)
            try:
                time.sleep(0.5)
                for _ in range(5):
                    started = time.monotonic()
                    self.assertEqual(request(address, timeout=2)[0], 200)
                    self.assertLess(time.monotonic() - started, 1)
            finally:
                for client, _ in clients:
                    client.close()


# --- tests on the other machines -------------------------------------------------------

class NoBoardAccessTest(unittest.TestCase):
    """The machine has no /dev/mem: the board readings are left out, the rest stays."""

    def test_board_readings_are_left_out(self):
        with exporter() as (_, address, _):
            text = scrape(address)
        checked = promtool_check(text)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        samples = parse_exposition(text)
        names = names_of(samples)
        for name in BOARD_METRICS + ["rudovad_gpu_memory_total_bytes"]:
            self.assertNotIn(name, names)
        self.assertEqual(value_of(samples, "rudovad_exporter_board_access"), 0)
        self.assertEqual(value_of(samples, "rudovad_up"), 1)
        info = query_documents()
        for gpu in info:
            self.assertEqual(value_of(samples, "rudovad_gpu_memory_used_bytes", bdf=gpu["bdf"]),
                             float(gpu["dynamic"]["GPU_USAGE_VIDEO_STORAGE_SIZE"]) * 2**20)
        firmware = {dict(labels)["firmware_version"]
                    for name, labels in samples if name == "rudovad_gpu_info"}
        self.assertEqual(firmware, {""})


class NoGpuTest(unittest.TestCase):
    def test_no_gpu_gives_no_gpu_series(self):
        with exporter() as (_, address, _):
            text = scrape(address)
        checked = promtool_check(text)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        samples = parse_exposition(text)
        self.assertEqual(value_of(samples, "rudovad_up"), 1)
        self.assertEqual(value_of(samples, "rudovad_exporter_gpus"), 0)
        self.assertFalse(any(name.startswith("rudovad_gpu_") for name in names_of(samples)))


# --- the real Prometheus ---------------------------------------------------------------

class Prometheus:
    """A Prometheus on a free loopback port with its own storage, scraping one exporter every
    second and evaluating the packaged alert rules."""

    def __init__(self, folder, target, scrape="", rules=None):
        self.address = f"127.0.0.1:{free_port()}"
        config = os.path.join(folder, "prometheus.yml")
        rules = rules or os.path.join(ARGS.packaging, "prometheus", "rudovad-alerts.yml")
        targets = target if isinstance(target, list) else [target]
        with open(config, "w", encoding="utf-8") as file:
            file.write(
                "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "  evaluation_interval: 1s\n"
                f"rule_files:\n  - {rules}\n"
                "scrape_configs:\n  - job_name: rudovad\n" + scrape +
                f"    static_configs:\n      - targets: {json.dumps(targets)}\n")
        self.log = open(os.path.join(folder, "prometheus.log"), "w+", encoding="utf-8")
        self.process = subprocess.Popen(
            [ARGS.prometheus, f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(folder, 'data')}",
             f"--web.listen-address={self.address}"],
            stdout=self.log, stderr=subprocess.STDOUT)

    def close(self):
        stop(self.process, 10)
        self.log.close()

    def get(self, path, **params):
        url = f"http://{self.address}{path}?{urllib.parse.urlencode(params)}"
        with urllib.request.urlopen(url, timeout=10) as response:
            return json.load(response)

    def query(self, expression):
        answer = self.get("/api/v1/query", query=expression)
        if answer["status"] != "success":
            raise AssertionError(f"{expression}: {answer}")
        return answer["data"]["result"]

    def wait_ready(self):
        for _ in deadline_loop(20):
            if self.process.poll() is not None:
                break
            with contextlib.suppress(OSError):
                with urllib.request.urlopen(f"http://{self.address}/-/ready", timeout=2) as r:
                    if r.status == 200:
                        return
        self.log.seek(0)
        raise AssertionError(f"Prometheus did not start: {self.log.read()[-2000:]}")

    def wait_for(self, expression, condition, seconds=15):
        """The query's result once condition holds for it; fails after seconds."""
        result = None
        for _ in deadline_loop(seconds, step=0.25):
            result = self.query(expression)
            if condition(result):
                return result
        raise AssertionError(f"{expression} never satisfied the test; last result {result}")


def series_map(result):
    """{frozenset of labels without __name__, job and instance: value} of a vector result."""
    return {frozenset((k, v) for k, v in item["metric"].items()
                      if k not in ("__name__", "job", "instance")): float(item["value"][1])
            for item in result}


def dashboard_queries():
    """Every panel query of the dashboard, Grafana's variables set to match everything, and
    the variables' own label_values() queries as (metric selector, label)."""
    with open(os.path.join(ARGS.packaging, "grafana", "rudovad-dashboard.json"),
              encoding="utf-8") as file:
        dashboard = json.load(file)
    expressions = []

    def walk(panels):
        for panel in panels:
            expressions.extend(t["expr"] for t in panel.get("targets", []))
            walk(panel.get("panels", []))

    walk(dashboard["panels"])
    substitute = lambda text: text.replace("$instance", ".*").replace("$bdf", ".*")
    variables = []
    for variable in dashboard["templating"]["list"]:
        if variable["type"] == "query":
            found = re.fullmatch(r"label_values\((.*), (\w+)\)", variable["query"]["query"])
            variables.append((substitute(found.group(1)), found.group(2)))
    return [substitute(e) for e in expressions], variables


def alert_rules():
    """(name, expression) of every packaged alert rule; the file is simple YAML, read without a
    YAML library: 'alert:' lines and their 'expr:' (inline or a '|' block)."""
    path = os.path.join(ARGS.packaging, "prometheus", "rudovad-alerts.yml")
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    rules = []
    for number, line in enumerate(lines):
        name = re.match(r"\s*- alert: (\S+)", line)
        if not name:
            continue
        at = next(i for i in range(number + 1, len(lines))
                  if lines[i].strip().startswith("expr:"))
        expression = lines[at].split("expr:", 1)[1].strip()
        if expression == "|":
            start = at + 1
            block = []
            for l in lines[start:]:
                if not l.startswith(" " * 10):
                    break
                block.append(l.strip())
            expression = " ".join(block)
        rules.append((name.group(1), expression))
    return rules


def metric_names(expression):
    return set(re.findall(r"\b(rudovad_[a-z0-9_]+|up)\b(?!\s*\()", expression))


class PrometheusTest(unittest.TestCase):
    def test_prometheus_scrapes_and_stores_the_documents(self):
        with contextlib.ExitStack() as stack:
            folder = stack.enter_context(tempfile.TemporaryDirectory())
            _, address, _ = stack.enter_context(exporter("--min-interval", "0.5"))
            prometheus = Prometheus(folder, address)
            stack.callback(prometheus.close)
            prometheus.wait_ready()
            self.check_stored_values(prometheus, address)
            self.check_dashboard_queries(prometheus, address)
            self.check_temperature_change(prometheus)
            self.check_gpu_gone(prometheus)
            self.check_rules(prometheus)

    def check_stored_values(self, prometheus, address):
        prometheus.wait_for('up{job="rudovad"}', lambda r: r and r[0]["value"][1] == "1")
        info = query_documents()
        expected = expected_series(info)
        for name in ("rudovad_gpu_temperature_celsius", "rudovad_gpu_power_watts",
                     "rudovad_gpu_memory_used_bytes", "rudovad_gpu_utilization_ratio",
                     "rudovad_gpu_info"):
            result = prometheus.wait_for(name, lambda r: len(r) > 0)
            self.assertTrue(all(item["metric"]["instance"] == address for item in result))
            want = {labels: value for (n, labels), value in expected.items() if n == name}
            got = series_map(result)
            self.assertEqual(set(got), set(want), name)
            for labels, value in want.items():
                self.assertAlmostEqual(got[labels], value, places=6, msg=f"{name} {labels}")

    def check_dashboard_layout(self, exported):
        """Rows repeat per machine and their panels per GPU, each expression of them selects
        both, and every expression names series the exporter exports (or Prometheus' up)."""
        with open(os.path.join(ARGS.packaging, "grafana", "rudovad-dashboard.json"),
                  encoding="utf-8") as file:
            dashboard = json.load(file)
        rows = [panel for panel in dashboard["panels"] if panel["type"] == "row"]
        self.assertTrue(rows)
        in_row = False
        for panel in dashboard["panels"]:
            if panel["type"] == "row":
                self.assertEqual(panel.get("repeat"), "instance", panel["title"])
                in_row = True
                continue
            for target in panel["targets"]:
                for name in metric_names(target["expr"]):
                    self.assertIn(name, exported | {"up"}, f"{panel['title']}: {name}")
                if in_row:
                    self.assertIn('instance=~"$instance"', target["expr"], panel["title"])
                    self.assertIn('bdf=~"$bdf"', target["expr"], panel["title"])
                    if panel["type"] == "timeseries":
                        self.assertIn("{{instance}}", target["legendFormat"], panel["title"])
            if in_row:
                self.assertEqual(panel.get("repeat"), "bdf", panel["title"])
            if panel["type"] == "table" and len(panel["targets"]) > 1:
                self.assertIn("merge", [t["id"] for t in panel["transformations"]],
                              panel["title"])
        graphed = {name for panel in dashboard["panels"] for target in panel.get("targets", [])
                   for name in metric_names(target["expr"])}
        for name in ("rudovad_gpu_fan_speed_ratio", "rudovad_gpu_voltage_volts"):
            self.assertIn(name, graphed)

    def check_dashboard_queries(self, prometheus, address):
        self.check_dashboard_layout(names_of(parse_exposition(scrape(address))))
        expressions, variables = dashboard_queries()
        self.assertGreaterEqual(len(expressions), 10)
        for expression in expressions:
            result = prometheus.query(expression)
            self.assertTrue(result, f"dashboard query {expression} returns no series")
            self.assertTrue(all(item["metric"].get("instance") == address for item in result),
                            expression)
        for selector, label in variables:
            answer = prometheus.get("/api/v1/series", **{"match[]": selector})
            self.assertTrue(answer["data"], selector)
            self.assertTrue(all(label in series for series in answer["data"]), selector)

    def check_temperature_change(self, prometheus):
        gpu = query_documents()[0]
        machine = json.loads(subprocess.run([ARGS.sim, "--print-machine"], capture_output=True,
                                            text=True, check=True, timeout=10).stdout)
        board = next(g for g in machine["gpus"] if g["bdf"] == gpu["bdf"])
        address = int(board["region0Base"], 16) + REGISTER_BLOCK[board["deviceId"]]
        hot = 97
        with open("/dev/mem", "r+b") as memory:
            memory.seek(address + TEMPERATURE_BYTE)
            memory.write(bytes([hot]))
        selector = f'rudovad_gpu_temperature_celsius{{bdf="{gpu["bdf"]}"}}'
        prometheus.wait_for(selector, lambda r: r and float(r[0]["value"][1]) == hot)
        self.assertEqual(query_documents()[0]["dynamic"]["GPU_TEMPERATURE"], str(hot))
        # Both temperature rules see it; the rule manager has it as a pending alert.
        for rule, expression in alert_rules():
            if rule.startswith("RudovadGpuTemperature"):
                result = prometheus.query(expression)
                self.assertEqual([item["metric"]["bdf"] for item in result], [gpu["bdf"]], rule)
        prometheus.wait_for('ALERTS{alertname="RudovadGpuTemperatureHigh"}',
                            lambda r: [i["metric"]["bdf"] for i in r] == [gpu["bdf"]])

    def check_gpu_gone(self, prometheus):
        gone = "0000:83:00.0"
        listing = os.path.join(os.environ["RUDOVAD_SIM_ROOT"], "data", "lspci", "listing")
        with open(listing, encoding="utf-8") as file:
            kept = [line for line in file if not line.startswith(gone[:10])]
        with open(listing, "w", encoding="utf-8") as file:
            file.writelines(kept)
        prometheus.wait_for("rudovad_exporter_gpus", lambda r: r and r[0]["value"][1] == "1")
        expression = dict(alert_rules())["RudovadGpuGone"]
        result = prometheus.wait_for(expression, lambda r: len(r) > 0)
        self.assertEqual([item["metric"]["bdf"] for item in result], [gone])

    def check_rules(self, prometheus):
        rules = alert_rules()
        self.assertGreaterEqual(len(rules), 5)
        for rule, expression in rules:
            prometheus.query(expression)  # evaluates, or fails the test
            for name in metric_names(expression):
                self.assertTrue(prometheus.query(name), f"{rule}: {name} has no series")
        # Prometheus loaded every rule and evaluates each without error; the recording rules
        # (the thresholds) give a series each.
        health = {}
        for _ in deadline_loop(5):
            groups = prometheus.get("/api/v1/rules")["data"]["groups"]
            health = {rule["name"]: rule["health"] for group in groups for rule in group["rules"]}
            if set(health.values()) == {"ok"}:
                break
        alerts = {name for name in health if not name.startswith("rudovad:")}
        self.assertEqual(alerts, {name for name, _ in rules})
        for recorded in set(health) - alerts:
            self.assertTrue(prometheus.wait_for(recorded, lambda r: len(r) > 0), recorded)
        self.assertEqual(set(health.values()), {"ok"}, health)


# --- a fleet: many machines, one Prometheus --------------------------------------------
#
# Each machine is a simulated machine of its own (its own boards, in its own network
# namespace), all with their GPUs at the same addresses. Its exporter is reached through a
# Unix socket in a shared folder: a relay inside the machine passes the socket's connections to
# the exporter's loopback port, and one outside gives each machine a loopback port of the
# test's own namespace, which Prometheus scrapes.

FLEET_SIZE = 20


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        with contextlib.suppress(Exception):
            writer.close()


def relay_handler(connect):
    async def handle(reader, writer):
        try:
            target_reader, target_writer = await connect()
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, target_writer), pipe(target_reader, writer))
    return handle


def machine_relay():
    """Inside one machine: its exporter, reachable through --relay-socket; the machine's root
    goes to --relay-info once the exporter listens. Runs until SIGTERM."""
    with exporter("--min-interval", "0.5") as (_, address, _):
        host, port = address.rsplit(":", 1)

        async def serve():
            server = await asyncio.start_unix_server(
                relay_handler(lambda: asyncio.open_connection(host, int(port))),
                path=ARGS.relay_socket)
            stopped = asyncio.Event()
            asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stopped.set)
            with open(ARGS.relay_info + ".new", "w", encoding="utf-8") as file:
                json.dump({"root": os.environ["RUDOVAD_SIM_ROOT"]}, file)
            os.rename(ARGS.relay_info + ".new", ARGS.relay_info)
            async with server:
                await stopped.wait()

        asyncio.run(serve())


class FleetRelays:
    """The outside relays: a loopback port per machine socket, served by one event loop."""

    def __init__(self, sockets):
        self.loop = asyncio.new_event_loop()
        self.ports = []
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        for path in sockets:
            server = asyncio.run_coroutine_threadsafe(asyncio.start_server(
                relay_handler(lambda path=path: asyncio.open_unix_connection(path)),
                "127.0.0.1", 0), self.loop).result(10)
            self.ports.append(server.sockets[0].getsockname()[1])

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


class FleetTest(unittest.TestCase):
    def test_every_machine_and_gpu_apart_and_one_alert_for_one_hot_gpu(self):
        with contextlib.ExitStack() as stack:
            folder = stack.enter_context(tempfile.TemporaryDirectory(dir="/tmp"))
            machines = []
            for number in range(FLEET_SIZE):
                socket_path = os.path.join(folder, f"m{number}.sock")
                info = os.path.join(folder, f"m{number}.json")
                process = subprocess.Popen(
                    [ARGS.sim, "run", "--steady", "--timeout", "90", "--", sys.executable,
                     __file__, "--relay-socket", socket_path, "--relay-info", info,
                     "--exporter", ARGS.exporter, "--query", ARGS.query, "--lib", ARGS.lib,
                     "--sim", ARGS.sim, "--packaging", ARGS.packaging, "--scenario", "relay"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                stack.callback(stop, process)
                machines.append((socket_path, info, process))
            for _ in deadline_loop(30):
                if all(os.path.exists(info) for _, info, _ in machines):
                    break
            else:
                self.fail("not every machine's exporter started")
            roots = []
            for _, info, _ in machines:
                with open(info, encoding="utf-8") as file:
                    roots.append(json.load(file)["root"])
            relays = FleetRelays([path for path, _, _ in machines])
            stack.callback(relays.close)
            targets = [f"127.0.0.1:{port}" for port in relays.ports]
            rules = os.path.join(folder, "rules.yml")
            with open(os.path.join(ARGS.packaging, "prometheus", "rudovad-alerts.yml"),
                      encoding="utf-8") as file:
                # The packaged rules, with each alert's waiting time cut to a test's length.
                text = re.sub(r"\bfor: \d+m", "for: 2s", file.read())
            with open(rules, "w", encoding="utf-8") as file:
                file.write(text)
            prometheus = Prometheus(folder, targets, rules=rules)
            stack.callback(prometheus.close)
            prometheus.wait_ready()
            prometheus.wait_for("count(rudovad_up == 1)",
                                lambda r: r and r[0]["value"][1] == str(FLEET_SIZE), 30)
            gpus = {(target, gpu["bdf"]) for target in targets for gpu in query_documents()}
            self.check_one_series_per_instance_and_gpu(prometheus, targets, gpus)
            self.check_one_hot_gpu_one_alert(prometheus, targets, roots)

    def check_one_series_per_instance_and_gpu(self, prometheus, targets, gpus):
        expressions, _ = dashboard_queries()
        per_gpu = 0
        for expression in expressions:
            result = prometheus.query(expression)
            if "bdf" in expression:
                per_gpu += 1
                found = {(item["metric"]["instance"], item["metric"]["bdf"]) for item in result}
                self.assertEqual(found, gpus, expression)
                if not re.search(r"clock_hertz|utilization_ratio|_info\{", expression):
                    self.assertEqual(len(result), len(gpus), expression)
            else:
                self.assertEqual(sorted(item["metric"]["instance"] for item in result),
                                 sorted(targets), expression)
        self.assertGreaterEqual(per_gpu, 10)
        for record in ("rudovad:gpu_temperature_warning_celsius",
                       "rudovad:gpu_pcie_link_width_usual_lanes"):
            self.assertTrue(prometheus.wait_for(record, lambda r: len(r) > 0), record)

    def check_one_hot_gpu_one_alert(self, prometheus, targets, roots):
        gpu = query_documents()[0]
        machine = json.loads(subprocess.run([ARGS.sim, "--print-machine"], capture_output=True,
                                            text=True, check=True, timeout=10).stdout)
        board = next(g for g in machine["gpus"] if g["bdf"] == gpu["bdf"])
        address = int(board["region0Base"], 16) + REGISTER_BLOCK[board["deviceId"]]
        hot_machine = 7
        with open(os.path.join(roots[hot_machine], "mem"), "r+b") as memory:
            memory.seek(address + TEMPERATURE_BYTE)
            memory.write(bytes([90]))  # past the warning threshold, below the critical one
        firing = prometheus.wait_for('ALERTS{alertstate="firing"}', lambda r: len(r) > 0, 20)
        time.sleep(3)  # anything else that was going to fire has had its time
        firing = prometheus.query('ALERTS{alertstate=~"firing|pending"}')
        self.assertEqual([(a["metric"]["alertname"], a["metric"]["instance"], a["metric"]["bdf"])
                          for a in firing],
                         [("RudovadGpuTemperatureHigh", targets[hot_machine], gpu["bdf"])])


class DashboardPicture(unittest.TestCase):
    """Not a test that ctest runs: collects --picture-seconds of data from a machine whose
    readings move, and draws the dashboard's GPU row into --picture (see the README)."""

    def test_draw(self):
        with contextlib.ExitStack() as stack:
            folder = stack.enter_context(tempfile.TemporaryDirectory())
            _, address, _ = stack.enter_context(exporter("--min-interval", "0.5"))
            prometheus = Prometheus(folder, address)
            stack.callback(prometheus.close)
            prometheus.wait_ready()
            time.sleep(ARGS.picture_seconds)
            renderer = os.path.join(ARGS.packaging, "grafana", "render_dashboard.py")
            subprocess.run([sys.executable, renderer, "--prometheus", prometheus.address,
                            "--bdf", "0000:03:00.0", "--out", ARGS.picture,
                            "--minutes", str(ARGS.picture_seconds / 60)], check=True, timeout=60)


SCENARIOS = {
    "default": [DefaultMachineTest],
    "no-board": [NoBoardAccessTest],
    "no-gpu": [NoGpuTest],
    "prometheus": [PrometheusTest],
    "web": [WebConfigTest],
    "slow-clients": [SlowClientsTest],
    "fleet": [FleetTest],
    "picture": [DashboardPicture],
    "relay": [],
}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("exporter", "query", "lib", "sim", "packaging"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--promtool", default="promtool")
    parser.add_argument("--prometheus", default="prometheus")
    parser.add_argument("--scenario", choices=SCENARIOS, required=True)
    parser.add_argument("--picture", help="with --scenario picture: the SVG file to write")
    parser.add_argument("--picture-seconds", type=float, default=90)
    parser.add_argument("--relay-socket", help="with --scenario relay: serve the exporter here")
    parser.add_argument("--relay-info", help="with --scenario relay: the machine's root, here")
    ARGS, rest = parser.parse_known_args()
    if ARGS.scenario == "relay":
        machine_relay()
        return
    suite = unittest.TestSuite()
    for case in SCENARIOS[ARGS.scenario]:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    if rest:
        suite = unittest.TestSuite(t for t in suite if any(r in t.id() for r in rest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)


if __name__ == "__main__":
    main()
