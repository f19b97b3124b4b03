import sys
from pathlib import Path

import pytest

# Tests run against an installed package when there is one on the path, else this tree's.
try:
    import vorlix
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    import vorlix
import vorlix.testing  # noqa: E402


@pytest.fixture
def sim():
    """A fresh simulated module; its port, steered through control lines."""
    with vorlix.testing.simulator() as port:
        yield port


@pytest.fixture
def module(sim):
    """A module open on the simulator (short timeout, so missing replies fail fast)."""
    with vorlix.Module.serial(sim, timeout_ms=300) as opened:
        yield opened
