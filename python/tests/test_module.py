"""The Module API against the simulated module."""
import logging

import pytest

import vorlix
from vorlix import LinkError, ModuleError


def test_check_and_info(module):
    module.check()
    info = module.info()
    assert info.version_text.startswith("vorlix-sim")
    assert len(info.version) == 40 and len(info.factory) == 40 and len(info.parameters) == 100


def test_enroll_then_search_finds_the_same_finger_only(sim, module):
    sim.place_finger(3)
    module.enroll(12)
    found = module.search()
    assert found.slot == 12 and found.score >= 50
    sim.place_finger(4)
    with pytest.raises(ModuleError) as error:
        module.search()
    assert error.value.status == 0x09 and error.value.command == "CmdSearchFinger"


def test_match_compares_the_feature_buffers(sim, module):
    sim.place_finger(5)
    module.extract(1)
    module.extract(2)
    assert module.match() >= 50
    sim.place_finger(6)
    module.extract(2)
    with pytest.raises(ModuleError) as error:
        module.match()
    assert error.value.status == 0x08


@pytest.mark.parametrize("algo, size", sorted(vorlix.TEMPLATE_SIZES.items()))
def test_templates_round_trip_through_slots_and_buffers(module, algo, size):
    template = bytes((i * 7 + size) & 0xFF for i in range(size))
    module.put_template(20, template, algo=algo)
    assert module.get_template(20, algo) == template
    module.put_buffer_template(2, template, algo=algo)
    assert module.get_buffer_template(2, algo) == template


def test_template_arguments_are_checked_before_sending(module):
    with pytest.raises(ValueError):
        module.put_template(1, b"\0" * 100, algo="x")
    with pytest.raises(ValueError):
        module.get_template(1, algo="q")
    with pytest.raises(ValueError):
        module.put_template(1, b"")


@pytest.mark.parametrize(
    "call, status",
    [
        (lambda m: m.enroll(1), 0x02),  # no finger on the sensor
        (lambda m: m.get_template(2999), 0x0C),  # empty slot
        (lambda m: m.delete(5000), 0x0B),  # beyond the store
    ],
)
def test_module_status_codes_raise_module_error(module, call, status):
    with pytest.raises(ModuleError) as error:
        call(module)
    assert error.value.status == status


def test_missing_reply_raises_link_error_and_damaged_reply_module_error_1(sim, module):
    sim.fault("no-reply")
    with pytest.raises(LinkError) as link:
        module.check()
    assert link.value.link_error == 0  # the serial link leaves the last errors alone
    assert "link error" not in str(link.value)  # nor shows a USB disk link's
    sim.fault("clear")
    sim.fault("bad-crc")
    with pytest.raises(ModuleError) as damaged:
        module.check()
    assert damaged.value.status == 1
    assert isinstance(damaged.value, LinkError)  # the link's failure, not the module's answer


def test_one_module_at_a_time_and_closed_modules_refuse_commands(sim):
    first = vorlix.Module.serial(sim)
    with pytest.raises(RuntimeError):
        vorlix.Module.serial(sim)
    first.close()
    first.close()
    with pytest.raises(RuntimeError):
        first.check()
    with vorlix.Module.serial(sim) as again:
        again.check()


def test_an_unopenable_port_raises_link_error(tmp_path):
    with pytest.raises(LinkError):
        vorlix.Module.serial(str(tmp_path / "no-such-port"))
    with vorlix.testing.simulator() as port, vorlix.Module.serial(port) as module:
        module.check()  # a failed open leaves no module claimed


def test_firmware_update_writes_checks_and_reports_progress(module, tmp_path):
    firmware = bytes((i * 31 + 7) & 0xFF for i in range(10000))
    path = tmp_path / "firmware.bin"
    path.write_bytes(firmware)
    seen = []
    module.firmware_update(path, block_size=4096, progress=lambda sent, total: seen.append((sent, total)))
    assert seen == [(4096, 10000), (8192, 10000), (10000, 10000)]
    assert module.read_flash(0, 10000) == firmware


def test_firmware_block_not_confirmed_raises(sim, module, tmp_path):
    path = tmp_path / "firmware.bin"
    path.write_bytes(b"\x01" * 100)
    sim.answer(0x033D, 5)
    with pytest.raises(vorlix.FirmwareError) as error:
        module.firmware_update(path, block_size=64)
    assert (error.value.offset, error.value.length) == (0, 64)


def test_face_register_and_recognise_hand_back_the_module_words(sim, module):
    sim.answer(0x063C, 0, bytes.fromhex("0100 0200 0300 0400"))
    registered = module.register(9)
    assert tuple(registered) == (1, 2, 3, 4)
    assert (registered.user, registered.templates) == (1, 2)
    sim.answer(0x063D, 0x21, bytes.fromhex("0500 0600 0700 0800 0900"))
    with pytest.raises(ModuleError) as error:
        module.recognise()
    assert error.value.status == 0x21
    assert error.value.name == "size code or selector refused"  # a face status, not a finger's
    sim.answer(0x063D, 0, bytes.fromhex("0700 6000 0100 0200 0300"))
    assert module.recognise() == vorlix.FaceRecognition(7, 96, 1, 2, 3)


def test_status_names_follow_the_module_kind(sim, module):
    sim.place_finger(4)
    with pytest.raises(ModuleError) as error:
        module.search()
    assert error.value.name == "no matching template stored"
    assert "no matching template stored" in str(error.value)
    sim.control("face show 3")
    with pytest.raises(ModuleError) as face:
        module.recognise()
    assert (face.value.status, face.value.name) == (0x09, "face not registered")


@pytest.mark.parametrize(
    "format, mode, size",
    [("grey", "L", (320, 240)), ("565", "RGB", (160, 120)), ("888", "RGB", (160, 120)),
     ("jpeg", "JPEG", (80, 60))],
)
def test_face_capture_in_each_format_and_size(sim, module, format, mode, size):
    sim.control("face show 2")
    image = module.face_capture(format, size)
    assert (image.mode, image.width, image.height) == (mode, *size)
    if format == "jpeg":
        assert image.data[:2] == b"\xff\xd8" and image.data[-2:] == b"\xff\xd9"
    module.check()  # nothing of the picture is left queued on the link


def test_face_colour_pictures_agree_top_row_first(sim, module):
    # RGB565 and 24-bit arrive bottom row first in other layouts: decoded right, they show the
    # same scene within 565's precision.
    sim.control("face show 2")
    full = module.face_capture("888", (160, 120))
    reduced = module.face_capture("565", (160, 120))
    for x, y in ((0, 0), (80, 30), (159, 119), (20, 100)):
        for a, b in zip(full.pixel(x, y), reduced.pixel(x, y)):
            assert abs(a - b) <= 8, (x, y)
    assert full.pixel(0, 0) != full.pixel(0, 119)  # the scene's gradient runs top to bottom


def test_template_index_lists_the_slots_in_use(module):
    for slot in (3, 17):
        module.put_template(slot, bytes(810), algo="x")
    assert module.template_index(0, 100) == [3, 17]
    assert module.face_template_index(0) == []


@pytest.mark.parametrize(
    "call, error, word",
    [
        (lambda m: m.capture((0, 10)), ValueError, "size width"),
        (lambda m: m.capture("256x288"), TypeError, "size"),
        (lambda m: m.get_template("1"), TypeError, "slot"),
        (lambda m: m.get_template(-1), ValueError, "slot"),
        (lambda m: m.put_template(1, "text"), TypeError, "template"),
        (lambda m: m.read_flash(-5, 4), ValueError, "address"),
        (lambda m: m.read_flash(0, -1), ValueError, "length"),
        (lambda m: m.face_capture("bmp"), ValueError, "format"),
        (lambda m: m.face_capture("grey", (100, 100)), ValueError, "size"),
        (lambda m: m.face_capture(565), TypeError, "format"),
        (lambda m: m.register(-1), ValueError, "user"),
        (lambda m: m.template_index(count=0), ValueError, "count"),
        (lambda m: m.firmware_update(".", 4096), ValueError, "folder"),
        (lambda m: m.firmware_update(b"fw.bin"), TypeError, "path"),
        (lambda m: m.firmware_update("fw.bin", block_size=0), ValueError, "block_size"),
    ],
)
def test_arguments_are_checked_before_the_link_is_touched(sim, module, call, error, word):
    sim.fault("no-reply")  # anything sent would end in LinkError
    with pytest.raises(error, match=word):
        call(module)


def test_empty_firmware_file_is_refused(module, tmp_path):
    path = tmp_path / "empty.bin"
    path.write_bytes(b"")
    with pytest.raises(ValueError, match="empty"):
        module.firmware_update(path)


def test_open_arguments_and_failure_reason(tmp_path):
    with pytest.raises(ValueError, match="baud"):
        vorlix.Module.serial("COM3", baud=3)
    with pytest.raises(ValueError, match="timeout_ms"):
        vorlix.Module.serial("COM3", timeout_ms=10)
    with pytest.raises(TypeError, match="port"):
        vorlix.Module.serial(3)
    with pytest.raises(LinkError) as error:
        vorlix.Module.serial(str(tmp_path / "no-such-port"))
    assert "No such file" in str(error.value) and "link error" not in str(error.value)
    assert vorlix.Module.serial.__defaults__[0] == vorlix.DEFAULT_BAUD == 57600


def test_the_vorlix_logger_reports_commands(module, caplog):
    with caplog.at_level(logging.DEBUG, logger="vorlix"):
        module.check()
    assert any("CmdCheckComValid" in r.getMessage() for r in caplog.records)


def test_capture_fetches_a_grey_image_of_the_size_asked(sim, module):
    sim.place_finger(1)
    image = module.capture((256, 288))
    assert (image.width, image.height, len(image.data)) == (256, 288, 256 * 288)
    assert len(set(image.data)) > 1  # a pattern, not an empty frame
    with pytest.raises(ValueError):
        module.capture((1000, 1000))  # beyond the library's image buffer, refused before sending
