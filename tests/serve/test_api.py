"""zel serve's JSON API against the built-in simulator (and zel-sim where the instrument's own
state is looked at), on 127.0.0.1 only: sweeps and their event stream, holding a frequency and
switching it off, saved sweeps, one controller at a time, bad requests, and the access checks
(Host, Origin, token). Run by ctest with ZEL_CLI (and ZEL_SIM) set."""
import os
import re
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from serve_support import ZEL, ZEL_SIM, EventStream, Server  # noqa: E402

SWEEP = {"start_mhz": 13.0, "stop_mhz": 15.5, "points": 11}
# A sweep long enough to still be running while the test asks for something else.
LONG_SWEEP = {"start_mhz": 1.0, "stop_mhz": 170.0, "points": 10001, "values": "raw"}


def run_sweep(server, body=SWEEP):
    """Starts a sweep and waits for its end; returns (events of that sweep, end event)."""
    ev = EventStream(server)
    try:
        ev.wait_for(lambda n, d: n == "hello")
        status, data, _ = server.post("/api/sweep", body)
        assert status == 202, (status, data)
        sweep_id = data["sweep"]
        _, end = ev.wait_for(lambda n, d: n == "sweep_end" and d["sweep"] == sweep_id, 120)
        mine = [(n, d) for n, d in ev.events if d.get("sweep") == sweep_id]
        return mine, end
    finally:
        ev.close()


def wait_until(pred, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


class SweepApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Server()

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()

    def test_info_names_the_simulated_instrument(self):
        status, info, _ = self.s.get("/api/info")
        self.assertEqual(status, 200)
        self.assertEqual(info["model"], "standard")
        self.assertTrue(info["simulated"])
        self.assertLess(info["min_mhz"], 1)
        self.assertEqual(info["max_mhz"], 180)

    def test_sweep_streams_every_point_then_its_summary(self):
        events, end = run_sweep(self.s)
        names = [n for n, _ in events]
        self.assertEqual(names[0], "sweep")
        points = [d for n, d in events if n == "point"]
        self.assertEqual([p["index"] for p in points], list(range(11)))
        self.assertEqual([round(p["frequency_mhz"], 6) for p in points],
                         [round(13 + 0.25 * i, 6) for i in range(11)])
        self.assertEqual(end["reason"], "done")
        self.assertEqual(end["points"], 11)
        # The simulated antenna: resonant at 14.15 MHz, 42 ohm there.
        self.assertAlmostEqual(end["summary"]["min_swr_mhz"], 14.25, places=6)
        self.assertAlmostEqual(end["summary"]["min_swr"], 1.26, delta=0.02)
        lo, hi = end["summary"]["swr2"]["low_mhz"], end["summary"]["swr2"]["high_mhz"]
        self.assertTrue(13.6 < lo < 13.8 and 14.5 < hi < 14.7, (lo, hi))
        # The last sweep, as JSON and as files written by zel's own writers.
        status, last, _ = self.s.get("/api/sweep/last")
        self.assertEqual(status, 200)
        self.assertEqual([p["r_ohm"] for p in last["points"]], [p["r_ohm"] for p in points])
        self.assertEqual(last["provenance"]["values"], "corrected")
        status, csv, headers = self.s.get("/api/sweep/last.csv")
        self.assertEqual(status, 200)
        self.assertIn("attachment", headers["Content-Disposition"])
        lines = csv.splitlines()
        self.assertEqual(lines[0], "frequency_mhz,r_ohm,x_ohm,z_abs_ohm,swr,return_loss_db")
        self.assertEqual(len(lines), 12)

    def test_a_viewer_that_opens_late_gets_the_sweep_from_its_first_point(self):
        _, end = run_sweep(self.s)
        late = EventStream(self.s)
        try:
            late.wait_for(lambda n, d: n == "sweep_end" and d["sweep"] == end["sweep"])
            points = [d for n, d in late.events if n == "point" and d["sweep"] == end["sweep"]]
            self.assertEqual(len(points), 11)
        finally:
            late.close()

    def test_raw_sweep_by_step_with_averaging(self):
        events, end = run_sweep(self.s, {"start_mhz": 14.0, "stop_mhz": 14.3, "step_mhz": 0.1,
                                         "values": "raw", "averaging": 2})
        self.assertEqual(end["points"], 4)
        start = events[0][1]
        self.assertEqual(start["values"], "raw")
        _, last, _ = self.s.get("/api/sweep/last")
        self.assertEqual(last["provenance"]["values"], "raw")
        self.assertEqual(last["provenance"]["calibration"], "none")
        self.assertEqual(last["provenance"]["averaging"], 2)

    def test_one_controller_at_a_time(self):
        ev = EventStream(self.s)
        try:
            _, hello = ev.wait_for(lambda n, d: n == "hello")
            status, data, _ = self.s.post("/api/sweep", LONG_SWEEP)
            self.assertEqual(status, 202, data)
            busy = [
                ("POST", "/api/sweep", SWEEP),
                ("POST", "/api/hold", {"frequency_mhz": 14.2, "client": hello["client"]}),
                ("GET", "/api/sensors", None),
                ("POST", "/api/hold/off", {}),
            ]
            for method, path, body in busy:
                status, data, _ = self.s.request(method, path, body)
                self.assertEqual(status, 409, (path, data))
                self.assertRegex(data["error"], "sweep is running")
            # Viewers still read.
            self.assertEqual(self.s.get("/api/state")[1]["busy"], "sweep")
            self.assertEqual(self.s.post("/api/sweep/stop")[0], 200)
            _, end = ev.wait_for(lambda n, d: n == "sweep_end" and d["sweep"] == data_id(ev))
            self.assertEqual(end["reason"], "stopped")
            self.assertLess(end["points"], 10001)
        finally:
            ev.close()
        self.assertEqual(self.s.get("/api/state")[1]["busy"], "idle")

    def test_bad_requests_get_4xx_and_the_server_carries_on(self):
        cases = [
            ("POST", "/api/sweep", "not json", 400, "JSON object"),
            ("POST", "/api/sweep", [1, 2], 400, "JSON object"),
            ("POST", "/api/sweep", {"start_mhz": 13}, 400, "required"),
            ("POST", "/api/sweep", {**SWEEP, "pionts": 3}, 400, "unknown field 'pionts'"),
            ("POST", "/api/sweep", {**SWEEP, "points": "11"}, 400, "wrong type"),
            ("POST", "/api/sweep", {**SWEEP, "points": 1.5}, 400, "wrong type"),
            ("POST", "/api/sweep", {**SWEEP, "stop_mhz": 12}, 400, "not be below"),
            ("POST", "/api/sweep", {**SWEEP, "stop_mhz": 500}, 400, "0.002 to 180 MHz"),
            ("POST", "/api/sweep", {**SWEEP, "points": 0}, 400, "1 to 10001"),
            ("POST", "/api/sweep", {**SWEEP, "points": 10002}, 400, "1 to 10001"),
            ("POST", "/api/sweep", {**SWEEP, "step_mhz": 0.1}, 400, "not both"),
            ("POST", "/api/sweep", {"start_mhz": 1, "stop_mhz": 170, "step_mhz": 0.001}, 400,
             "more than"),
            ("POST", "/api/sweep", {**SWEEP, "values": "cooked"}, 400, "corrected"),
            ("POST", "/api/sweep", {**SWEEP, "averaging": 999}, 400, "averaging"),
            ("POST", "/api/sweep", {**SWEEP, "calibration": "../../etc/passwd"}, 400,
             "calibration folder"),
            ("POST", "/api/hold", {"frequency_mhz": 14.2}, 400, "event stream"),
            ("POST", "/api/hold", {"frequency_mhz": 14.2, "client": "0123456789abcdef"}, 400,
             "event stream"),
            ("POST", "/api/hold", {"frequency_mhz": 900, "client": "x"}, 400, "range"),
            ("POST", "/api/hold", {}, 400, "required"),
            ("POST", "/api/saved", {"name": "../escape"}, 400, "a name is"),
            ("POST", "/api/saved", {"name": ".hidden"}, 400, "a name is"),
            ("POST", "/api/saved", {"name": "x" * 65}, 400, "a name is"),
            ("POST", "/api/saved", {"name": "twice.s1p"}, 400, "a name is"),
            ("GET", "/api/saved/..%2F..%2Fetc%2Fpasswd", None, 404, None),
            ("GET", "/api/saved/a%20b", None, 400, "valid name"),
            ("GET", "/api/saved/no-such-sweep", None, 404, "no saved sweep"),
            ("DELETE", "/api/saved/no-such-sweep", None, 404, "no saved sweep"),
            ("GET", "/api/nothing-here", None, 404, None),
            ("GET", "/../../etc/passwd", None, 404, None),
            ("POST", "/api/sweep", "{" + " " * 20000 + "}", 413, None),
        ]
        for method, path, body, want, text in cases:
            with self.subTest(path=path, body=str(body)[:60]):
                status, data, _ = self.s.request(method, path, body)
                self.assertEqual(status, want, data)
                self.assertIsInstance(data, dict, data)
                self.assertIn("error", data)
                if text:
                    self.assertIn(text, data["error"])
        self.assertEqual(self.s.get("/api/info")[0], 200)


def data_id(ev):
    return [d for n, d in ev.events if n == "sweep"][-1]["sweep"]


class SavedSweeps(unittest.TestCase):
    def setUp(self):
        self.s = Server()
        self.addCleanup(self.s.stop)

    def test_save_list_fetch_download_delete(self):
        self.assertEqual(self.s.post("/api/saved", {"name": "early"})[0], 404)  # nothing yet
        _, end = run_sweep(self.s)
        status, data, _ = self.s.post("/api/saved", {"name": "dipole_before-1"})
        self.assertEqual(status, 201, data)
        self.assertTrue(os.path.isfile(os.path.join(self.s.data, "dipole_before-1.s1p")))
        self.assertEqual(self.s.post("/api/saved", {"name": "dipole_before-1"})[0], 409)
        self.assertEqual(
            self.s.post("/api/saved", {"name": "dipole_before-1", "replace": True})[0], 201)

        _, listing, _ = self.s.get("/api/saved")
        self.assertEqual([e["name"] for e in listing["saved"]], ["dipole_before-1"])
        self.assertEqual(listing["saved"][0]["points"], 11)

        _, saved, _ = self.s.get("/api/saved/dipole_before-1")
        _, last, _ = self.s.get("/api/sweep/last")
        for a, b in zip(saved["points"], last["points"]):
            self.assertAlmostEqual(a["frequency_mhz"], b["frequency_mhz"], places=9)
            self.assertAlmostEqual(a["r_ohm"], b["r_ohm"], places=6)
            self.assertAlmostEqual(a["x_ohm"], b["x_ohm"], places=6)
        self.assertAlmostEqual(saved["summary"]["min_swr"], end["summary"]["min_swr"], places=6)
        self.assertEqual(saved["provenance"]["instrument"]["model"], "standard")
        self.assertEqual(saved["provenance"], last["provenance"])

        status, s1p, headers = self.s.get("/api/saved/dipole_before-1.s1p")
        self.assertEqual(status, 200)
        self.assertIn('filename="dipole_before-1.s1p"', headers["Content-Disposition"])
        for key in ("instrument", "date", "values", "calibration", "averaging", "tool"):
            self.assertRegex(s1p, rf"(?m)^! {key}: \S")
        self.assertRegex(s1p, r"(?m)^! date: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
        # The lines zel sweep writes for the same instrument and the simulator's own calibration.
        self.assertIn("! instrument: standard serial 12345 firmware 5.12\n", s1p)
        self.assertIn("! calibration: none\n", s1p)
        self.assertIn("! ZEL standard analyzer, built-in simulator, corrected by a calibration", s1p)
        self.assertEqual(saved["provenance"]["instrument"]["serial"], "12345")
        self.assertIn("# MHZ S RI R 50", s1p)
        status, csv, _ = self.s.get("/api/saved/dipole_before-1.csv")
        self.assertEqual(len(csv.splitlines()), 12)

        self.assertEqual(self.s.request("DELETE", "/api/saved/dipole_before-1")[0], 204)
        self.assertEqual(self.s.get("/api/saved/dipole_before-1")[0], 404)
        self.assertEqual(self.s.get("/api/saved")[1]["saved"], [])

    def test_reads_touchstone_files_of_other_writers_and_refuses_links(self):
        os.makedirs(self.s.data, exist_ok=True)
        # Another writer: GHz, magnitude-angle, 75-ohm reference, provenance keys in another order,
        # the option line in mixed case (scikit-rf writes "# Hz S RI R 50").
        with open(os.path.join(self.s.data, "other.s1p"), "w") as f:
            f.write("! tool: zel-analyzer 1.0 library 1.1.0\n! custom: ignored\n"
                    "! date: 2026-12-01T10:00:00+01:00\n# GHz s MA r 75\n"
                    "0.014 0.2 0\n0.0145 1 90\n")
        _, saved, _ = self.s.get("/api/saved/other")
        self.assertEqual(saved["provenance"]["date"], "2026-12-01T10:00:00+01:00")
        p0, p1 = saved["points"]
        self.assertAlmostEqual(p0["frequency_mhz"], 14.0)
        self.assertAlmostEqual(p0["r_ohm"], 75 * 1.2 / 0.8, places=6)  # gamma 0.2 against 75
        self.assertAlmostEqual(p1["r_ohm"], 0, places=6)
        self.assertAlmostEqual(p1["x_ohm"], 75, places=6)
        # A link planted in the folder leads nowhere.
        secret = os.path.join(self.s.tmp, "secret.s1p")
        with open(secret, "w") as f:
            f.write("# MHZ S RI R 50\n1 0 0\n")
        os.symlink(secret, os.path.join(self.s.data, "link.s1p"))
        self.assertEqual(self.s.get("/api/saved/link")[0], 404)
        with open(os.path.join(self.s.data, "broken.s1p"), "w") as f:
            f.write("# MHZ S RI R 50\n1 2\n")
        status, data, _ = self.s.get("/api/saved/broken")
        self.assertEqual(status, 422)
        self.assertIn("line 2", data["error"])


class Hold(unittest.TestCase):
    def setUp(self):
        self.s = Server()
        self.addCleanup(self.s.stop)

    def test_hold_belongs_to_its_stream_and_ends_with_it(self):
        a, b = EventStream(self.s), EventStream(self.s)
        _, ha = a.wait_for(lambda n, d: n == "hello")
        _, hb = b.wait_for(lambda n, d: n == "hello")
        status, st, _ = self.s.post("/api/hold", {"frequency_mhz": 14.2, "client": ha["client"]})
        self.assertEqual(status, 200, st)
        self.assertEqual(st["hold"], {"on": True, "frequency_mhz": 14.2})
        b.wait_for(lambda n, d: n == "hold" and d["on"])
        # Another viewer cannot take it over, nor sweep.
        status, data, _ = self.s.post("/api/hold", {"frequency_mhz": 7.1, "client": hb["client"]})
        self.assertEqual(status, 409)
        self.assertEqual(self.s.post("/api/sweep", SWEEP)[0], 409)
        # Its controller moves it.
        self.assertEqual(
            self.s.post("/api/hold", {"frequency_mhz": 14.25, "client": ha["client"]})[0], 200)
        # Anyone may switch it off.
        status, st, _ = self.s.post("/api/hold/off")
        self.assertEqual((status, st["hold"]["on"]), (200, False))
        b.wait_for(lambda n, d: n == "hold" and not d["on"])

        self.assertEqual(
            self.s.post("/api/hold", {"frequency_mhz": 14.2, "client": ha["client"]})[0], 200)
        since = b.mark()
        a.close()  # the controlling page goes away
        _, off = b.wait_for(lambda n, d: n == "hold" and not d["on"], 10, since)
        self.assertIn("went away", off["reason"])
        self.assertFalse(self.s.get("/api/state")[1]["hold"]["on"])
        b.close()


class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tokfile = tempfile.NamedTemporaryFile("w", suffix=".token", delete=False)
        cls.token = "s3cret-token-0123456789"
        cls.tokfile.write(cls.token + "\n")
        cls.tokfile.close()
        cls.s = Server(args=("--token-file", cls.tokfile.name))
        cls.s.token = cls.token

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()
        os.unlink(cls.tokfile.name)

    def test_token(self):
        self.assertEqual(self.s.get("/api/info")[0], 200)
        for headers, query in (({"Authorization": "Bearer wrong-token-0123456789"}, ""),
                               ({}, ""), ({}, "?token=wrong"), ({"Authorization": "Basic x"}, "")):
            status, data, h = self.s.request("GET", "/api/info" + query, token=False,
                                             headers=headers)
            self.assertEqual(status, 401, (headers, query))
            self.assertEqual(h.get("WWW-Authenticate"), "Bearer")
        self.assertEqual(self.s.get("/api/info?token=" + self.token, token=False)[0], 200)
        # The stream takes it in the query (EventSource cannot send headers).
        self.assertEqual(EventStream(self.s, "?token=wrong").status, 401)
        self.assertEqual(EventStream(self.s, "?token=").status, 401)
        ev = EventStream(self.s, "?token=" + self.token)
        self.assertEqual(ev.status, 200)
        ev.close()
        # Saving and the like need it as well; the page's own files do not.
        self.assertEqual(self.s.post("/api/sweep/stop", token=False)[0], 401)
        status, page, _ = self.s.get("/", token=False)
        self.assertEqual(status, 200)
        self.assertIn("<title>", page)

    def test_host_must_name_this_server(self):
        port = self.s.port
        cases = [(f"127.0.0.1:{port}", 200), (f"localhost:{port}", 200),
                 (f"[::1]:{port}", 200), (f"evil.example:{port}", 403),
                 (f"127.0.0.1.nip.io:{port}", 403), (f"127.0.0.1:{port + 1}", 403),
                 ("127.0.0.1", 403), ("", 403)]
        for host, want in cases:
            for path in ("/", "/api/info"):
                with self.subTest(host=host, path=path):
                    status, _, _ = self.s.request("GET", path, headers={"Host": host})
                    self.assertEqual(status, want)

    def test_state_changes_come_from_the_page_origin(self):
        port = self.s.port
        for origin, want in ((None, 403), ("http://evil.example", 403), ("null", 403),
                             (f"http://127.0.0.1:{port + 1}", 403),
                             (f"https://127.0.0.1:{port}", 403), (f"http://127.0.0.1:{port}", 200)):
            with self.subTest(origin=origin):
                headers = {"Origin": origin} if origin else {}
                status, data, _ = self.s.request("POST", "/api/hold/off", {}, origin=False,
                                                 headers=headers)
                self.assertEqual(status, want, data)
        # Reading needs no Origin.
        self.assertEqual(self.s.request("GET", "/api/state", origin=False)[0], 200)
        status, _, _ = self.s.request("DELETE", "/api/saved/x", origin=False,
                                      headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)


class Startup(unittest.TestCase):
    def test_refuses_a_weak_token_file_and_a_bad_listen_address(self):
        with tempfile.NamedTemporaryFile("w", suffix=".token") as f:
            f.write("short\n")
            f.flush()
            cases = [["--token-file", f.name, "--listen", "127.0.0.1:0"],
                     ["--listen", "localhost"], ["--listen", "example.com:80"],
                     ["--listen", "127.0.0.1:99999"], ["--token-file", "/nonexistent/file"]]
            for args in cases:
                with self.subTest(args=args):
                    r = subprocess.run([ZEL, "serve", *args], capture_output=True, text=True,
                                       timeout=30)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")


class Sensors(unittest.TestCase):
    def test_sensors_of_each_model(self):
        # The simulator's defaults: 0 V at the input, 72 F (22.2 C).
        cases = [("standard", None, None), ("power", 0.0, 22.2), ("uhf", None, 22.2)]
        for model, volts, celsius in cases:
            with self.subTest(model=model):
                s = Server(pre=("--sim", model))
                try:
                    status, data, _ = s.get("/api/sensors")
                finally:
                    s.stop()
                self.assertEqual(status, 200, data)
                self.assertEqual(data["rf_sensor"], volts is not None)
                self.assertEqual(data["temp_sensor"], celsius is not None)
                for key, want in (("rf_voltage_v", volts), ("temperature_c", celsius)):
                    if want is None:
                        self.assertIsNone(data[key])
                    else:
                        self.assertAlmostEqual(data[key], want, delta=0.6)


class OnePort(unittest.TestCase):
    def test_a_second_server_cannot_take_the_port(self):
        first = Server()
        try:
            r = subprocess.run([ZEL, "serve", "--listen", f"127.0.0.1:{first.port}"],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 1)
            self.assertIn("cannot listen", r.stderr)
        finally:
            first.stop()


class SimInstrument:
    """zel-sim on a pseudo-terminal, whose relay state the test reads with its status line."""

    def __init__(self):
        self.proc = subprocess.Popen([ZEL_SIM, "--dut", "antenna:f0=14.15,r=42,q=12"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.put(line)

    def relay(self):
        self.proc.stdin.write("status\n")
        self.proc.stdin.flush()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                continue
            m = re.search(r"\brelay (\d+)", line)
            if m:
                return int(m.group(1))
        raise TimeoutError("no status line from zel-sim")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


@unittest.skipUnless(ZEL_SIM and os.path.exists(ZEL_SIM), "zel-sim not built")
class GeneratorOff(unittest.TestCase):
    def test_off_after_a_sweep_and_when_the_server_stops(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                sim = SimInstrument()
                self.addCleanup(sim.stop)
                s = Server(pre=("--device", sim.path))
                try:
                    run_sweep(s, {**SWEEP, "values": "raw"})
                    self.assertEqual(sim.relay(), 0, "relay left on after a sweep")
                    ev = EventStream(s)
                    _, hello = ev.wait_for(lambda n, d: n == "hello")
                    status, data, _ = s.post("/api/hold",
                                             {"frequency_mhz": 14.2, "client": hello["client"]})
                    self.assertEqual(status, 200, data)
                    self.assertNotEqual(sim.relay(), 0)
                finally:
                    rc = s.stop(sig)
                ev.close()
                self.assertEqual(rc, 0, s.err)
                self.assertEqual(sim.relay(), 0, "relay left on after the server stopped")
                self.assertIn("generator and relay off", s.err)


if __name__ == "__main__":
    if not ZEL or not os.path.exists(ZEL):
        print("SKIPPED: set ZEL_CLI to the zel program")
        sys.exit(77)
    unittest.main()
