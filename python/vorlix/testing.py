"""A simulated module for tests: `simulator()` starts `vorlix-sim` on a pseudo-terminal.

    with vorlix.testing.simulator() as port:
        port.place_finger(1)
        with vorlix.Module.serial(port) as module:
            module.enroll(7)

The simulator program is looked for in $VORLIX_SIM, next to the library, in the build tree and
on PATH. It runs on POSIX systems only.
"""
from __future__ import annotations

import contextlib
import os
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterator, Optional, Union

from ._lib import load_library

SIM_ENV = "VORLIX_SIM"
_PROGRAM = "vorlix-sim"


class SimulatorError(RuntimeError):
    """The simulator could not be started, or refused a control line."""


def find_simulator() -> str:
    """The path of the vorlix-sim program."""
    if os.environ.get(SIM_ENV):
        return os.environ[SIM_ENV]
    candidates = []
    try:
        library_folder = Path(load_library().path).resolve().parent
        candidates += [library_folder / _PROGRAM, library_folder.parent / "sim" / _PROGRAM]
    except OSError:
        pass
    for start in (Path(__file__).resolve().parent, Path.cwd().resolve()):
        candidates += [f / "build" / "linux" / "sim" / _PROGRAM for f in (start, *start.parents)]
    for candidate in candidates:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    on_path = shutil.which(_PROGRAM)
    if on_path:
        return on_path
    raise SimulatorError(f"{_PROGRAM} not found (set {SIM_ENV} to its path)")


class SimulatorPort(str):
    """The simulator's serial port (a device path, usable wherever a port name is), with the
    control lines that steer the simulated module."""

    _control_fd: int

    def control(self, line: str, timeout: float = 5.0) -> None:
        """Applies one control line (see the simulator's README); raises when it is refused."""
        os.write(self._control_fd, line.encode() + b"\n")
        answer = b""
        deadline = time.monotonic() + timeout
        while not answer.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._control_fd], [], [], left)[0]:
                raise SimulatorError(f"no answer to control line {line!r}")
            answer += os.read(self._control_fd, 256)
        text = answer.decode(errors="replace").strip()
        if text != "ok":
            raise SimulatorError(f"{line!r}: {text}")

    def reset(self) -> None:
        """Back to the start state: empty store, no finger, no faults."""
        self.control("reset")

    def place_finger(self, finger: int) -> None:
        """Puts virtual finger number `finger` (1 and up) on the sensor."""
        self.control(f"finger place {finger}")

    def lift_finger(self) -> None:
        self.control("finger lift")

    def answer(self, code: int, status: int, payload: bytes = b"") -> None:
        """From now on, answer command `code` with `status` and `payload`."""
        self.control(f"answer 0x{code:04X} {status} {payload.hex()}".rstrip())

    def fault(self, fault: str) -> None:
        """Makes the module misbehave ("no-reply", "bad-crc", "delay 500", ... or "clear")."""
        self.control(f"fault {fault}")


@contextlib.contextmanager
def simulator(
    program: Union[str, os.PathLike, None] = None, listen: Optional[str] = None
) -> Iterator[SimulatorPort]:
    """Starts a simulated module and yields its port; stops it on leaving the block. With
    `listen` ("127.0.0.1:0": a free loopback port) it serves over TCP and the port is the
    network port name "socket://HOST:PORT"."""
    path = os.fspath(program) if program is not None else find_simulator()
    with tempfile.TemporaryDirectory(prefix="vorlix-sim-") as folder:
        control_link = os.path.join(folder, "control")
        transport = ["--listen", listen] if listen is not None else []
        process = subprocess.Popen(
            [path, *transport, "--control", control_link],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        control_fd: Optional[int] = None
        try:
            port = _read_port(process)
            if listen is not None:
                port = "socket://" + port
            control_fd = os.open(control_link, os.O_RDWR | os.O_NOCTTY)
            sim = SimulatorPort(port)
            sim._control_fd = control_fd
            yield sim
        finally:
            if control_fd is not None:
                os.close(control_fd)
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            for stream in (process.stdout, process.stderr):
                if stream is not None:
                    stream.close()


def _read_port(process: subprocess.Popen, timeout: float = 10.0) -> str:
    assert process.stdout is not None
    if not select.select([process.stdout], [], [], timeout)[0]:
        raise SimulatorError("the simulator printed no port")
    line = process.stdout.readline().decode().strip()
    if not line:
        error = process.stderr.read().decode(errors="replace") if process.stderr else ""
        raise SimulatorError(f"the simulator did not start: {error.strip()}")
    return line
