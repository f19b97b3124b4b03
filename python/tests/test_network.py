"""Module.serial over a network port name, against the simulator serving on 127.0.0.1."""
import pytest

import vorlix
import vorlix.testing
from vorlix import LinkError


def test_a_module_over_socket_is_driven_like_one_on_a_serial_port():
    with vorlix.testing.simulator(listen="127.0.0.1:0") as port:
        assert port.startswith("socket://127.0.0.1:")
        port.place_finger(2)
        with vorlix.Module.serial(port, baud=115200) as module:
            module.check()
            module.enroll(3)
            assert module.search().slot == 3


@pytest.mark.parametrize("name", ["tcp://127.0.0.1:7", "socket://127.0.0.1", "socket://x:0"])
def test_malformed_network_names_are_refused(name):
    with pytest.raises(LinkError):
        vorlix.Module.serial(name)
