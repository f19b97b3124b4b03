"""The library's protocol trace on the "vorlix" logger, against the simulator."""
import logging
import os
import subprocess
import sys
import textwrap

import vorlix


def test_enable_trace_logs_each_frame_at_debug(sim, caplog, tmp_path):
    path = tmp_path / "trace.txt"
    assert vorlix.enable_trace(path) == str(path)
    try:
        with caplog.at_level(logging.DEBUG, logger="vorlix"):
            with vorlix.Module.serial(sim, timeout_ms=300) as module:
                module.check()
    finally:
        vorlix.disable_trace()
    lines = [r.getMessage() for r in caplog.records
             if r.name == "vorlix" and r.levelno == logging.DEBUG and " frame " in r.getMessage()]
    assert any(" tx serial " in line and "CmdCheckComValid" in line for line in lines), lines
    assert any(" rx serial " in line and "crc=ok" in line for line in lines), lines
    assert all("pw=********" in line for line in lines)
    # The same lines stay in the file.
    assert [line for line in path.read_text().splitlines() if " frame " in line] == lines


def test_trace_file_from_the_environment_reaches_the_logger(sim, tmp_path):
    path = tmp_path / "env-trace.txt"
    script = textwrap.dedent(f"""
        import logging, vorlix
        logging.basicConfig(level=logging.DEBUG, format="%(name)s %(levelname)s %(message)s")
        with vorlix.Module.serial({str(sim)!r}, timeout_ms=300) as module:
            module.check()
    """)
    env = dict(os.environ, VORLIX_TRACE=str(path))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    logged = [line for line in run.stderr.splitlines() if line.startswith("vorlix DEBUG ")]
    assert any("rx serial" in line and "CmdCheckComValid" in line for line in logged), run.stderr
    assert len(path.read_text().splitlines()) >= 3
