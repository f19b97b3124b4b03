"""The README's Python example runs as written."""
import os
import re
import subprocess
import sys
from pathlib import Path

import vorlix

ROOT = Path(__file__).resolve().parents[2]


def test_readme_example_runs_against_the_simulator():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("## Python", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(example.strip().splitlines()) <= 11
    env = dict(os.environ, PYTHONPATH=str(Path(vorlix.__file__).resolve().parents[1]))
    run = subprocess.run(
        [sys.executable, "-c", example], cwd=ROOT, env=env, capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stderr
    assert "finger in slot 5" in run.stdout
