"""The Python module: the same sound as the command line, the minimum API,
errors as exceptions, and an installed copy usable from a fresh shell."""
import os
import pathlib
import subprocess
import tempfile

import numpy as np
import pytest

import brevio

SOURCE = pathlib.Path(os.environ["BREVIO_SOURCE_DIR"])
GALLERY = SOURCE / "examples"
BREVIO_BIN = os.environ["BREVIO_BIN"]

TONE = """global { srate 8000; krate 100; outchannels 2; }
instr tone(freq) {
  asig ph;
  ph = ph + freq / 8000; if (ph > 1) { ph = ph - 1; }
  output(0.5 * sin(6.283185307 * ph), 0.25 * ph);
}
"""


def to_16bit(sound):
    """The samples as the program's sound files hold them."""
    clipped = np.clip(np.nan_to_num(sound, nan=0.0), -1.0, 1.0)
    return np.trunc(clipped * 32767.0).astype(np.int16)


def wave_samples(path):
    data = pathlib.Path(path).read_bytes()
    at = data.find(b"data")
    return np.frombuffer(data[at + 8:], dtype="<i2")


def test_a_gallery_piece_equals_the_command_line(tmp_path):
    orc = (GALLERY / "01-subtractive.saol").read_text()
    sco = (GALLERY / "01-subtractive.sasl").read_text()
    out = tmp_path / "piece.wav"
    subprocess.run([BREVIO_BIN, "-orc", str(GALLERY / "01-subtractive.saol"),
                    "-sco", str(GALLERY / "01-subtractive.sasl"), "-out", str(out)],
                   check=True, capture_output=True)
    audio = brevio.render(orc=orc, sco=sco)
    assert audio.dtype == np.float64
    assert audio.shape[1] == 2
    assert np.array_equal(to_16bit(audio).reshape(-1), wave_samples(out))


def test_engine_renders_blocks_until_the_end():
    e = brevio.Engine(orc=TONE, sco="0 tone 0.25 440\n")
    assert (e.channels, e.sample_rate) == (2, 8000)
    blocks = [e.render(700) for _ in range(4)]
    assert [b.shape for b in blocks] == [(700, 2), (700, 2), (600, 2), (0, 2)]
    assert e.finished
    whole = brevio.render(orc=TONE, sco="0 tone 0.25 440\n")
    assert np.array_equal(np.concatenate(blocks), whole)
    assert "Read 1 score events." in e.messages


def test_srate_and_events_sent_while_running():
    e = brevio.Engine(orc=TONE, srate=16000)
    e.send("0 tone 0.1 440")
    sound = e.render(2000)
    assert sound.shape == (1600, 2)
    assert np.abs(sound[:, 0]).max() > 0.4
    with pytest.raises(brevio.Error, match="."):
        brevio.Engine(orc=TONE).send("0 tone")


def test_midi_bytes_play_the_preset():
    orc = ("global { srate 1000; krate 100; outchannels 1; }\n"
           "instr m(note, vel) preset 0 { output(note / 100); }\n")
    track = bytes([0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00])
    midi = (b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 1, 0xE0]) +
            b"MTrk" + len(track).to_bytes(4, "big") + track)
    audio = brevio.render(orc=orc, midi=midi)
    assert audio.shape[1] == 1
    assert np.all(audio[:100, 0] == 0.6)


@pytest.mark.parametrize("orc, line, column", [
    ("instr a() {\n  asig x;\n  x = 1 2;\n}\n", 3, 9),
    ("instr a() {\n  asig x;\n  x = y;\n}\n", 3, 0),
])
def test_compile_errors_carry_line_and_column(orc, line, column):
    with pytest.raises(brevio.CompileError) as error:
        brevio.render(orc=orc)
    assert (error.value.line, error.value.column) == (line, column)
    assert isinstance(error.value, brevio.Error)
    assert any(is_error for _, _, is_error, _ in error.value.diagnostics)


def test_run_time_error_raises_with_its_message():
    orc = ("global { srate 1000; krate 100; }\n"
           "instr a() {\n  ksig i, v[3];\n  i = i + 1;\n  v[i] = 1;\n}\n")
    e = brevio.Engine(orc=orc, sco="0 a 1\n")
    with pytest.raises(brevio.Error, match="out of bounds"):
        e.render(100)
    assert e.finished
    with pytest.raises(brevio.Error):
        e.render(1)


TIMGM6MB = pathlib.Path("/usr/share/sounds/sf2/TimGM6mb.sf2")


@pytest.mark.skipif(not TIMGM6MB.exists(), reason="TimGM6mb is not installed "
                    "(tools/install-deps.sh installs timgm6mb-soundfont)")
def test_midi_without_orchestra_plays_the_built_in_one(tmp_path):
    midi = GALLERY / "10-gm.mid"
    out = tmp_path / "gm.wav"
    subprocess.run([BREVIO_BIN, "-midi", str(midi), "-sbank0", str(TIMGM6MB),
                    "-out", str(out)], check=True, capture_output=True)
    audio = brevio.render(midi=midi.read_bytes(), sbank0=str(TIMGM6MB))
    assert audio.shape[1] == 2
    assert np.abs(audio).max() > 0.05
    assert np.array_equal(to_16bit(audio).reshape(-1), wave_samples(out))


def test_missing_orchestra_and_bank_are_errors():
    with pytest.raises(brevio.Error, match="orchestra"):
        brevio.Engine(sco="0 end\n")
    with pytest.raises(brevio.Error, match="nowhere.sf2"):
        brevio.Engine(orc=TONE, sbank0="/nowhere.sf2")
