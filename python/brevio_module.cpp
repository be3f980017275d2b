// The Python module `brevio`: an Engine over the C API (include/brevio.h)
// and render(), which plays a whole score.  Sound comes back as numpy
// arrays of doubles, frames x channels, the values the engine computed.
// Every failure raises brevio.Error (brevio.CompileError, with the line
// and column of the first error and every report, for an orchestra with
// errors).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "brevio.h"

namespace py = pybind11;

namespace {

// Thrown for failures other than compile errors. It does not derive from std::exception, so the
// translator registered in the module has to turn it into brevio.Error.
struct Failure {
  std::string message;
};

// Not derived from Failure, although on the Python side CompileError is a subclass of Error. line
// and column stay 0 when no report is an error.
struct CompileFailure {
  std::string message;
  int line = 0;
  int column = 0;
  // (line, column, is_error, message) for every report of the compile.
  std::vector<std::tuple<int, int, bool, std::string>> reports;
};

// Wraps one brevio_engine handle. The constructor takes the run to the point where it can be
// rendered; methods that can fail pass their status to check, which throws.
class Engine {
 public:
  Engine(const std::optional<std::string>& orc, const std::optional<std::string>& sco,
         const std::optional<py::bytes>& midi, const std::optional<std::string>& sbank0,
         const std::optional<std::string>& sbank1, std::optional<int> srate,
         std::optional<int> iq, const std::optional<std::string>& temp,
         std::optional<uint32_t> seed) {
    if (brevio_create(&engine_) != BREVIO_OK) throw Failure{"Out of memory."};
    if (!orc && !midi)
      throw Failure{"An engine needs an orchestra (orc=...) or a MIDI file (midi=...)."};
    // The order follows the C API: options and banks are refused once an orchestra is compiled,
    // scores and MIDI data are refused before that. The tests ask whether a value was given, not
    // whether it is nonzero, so srate=0 and seed=0 still reach the engine.
    if (srate) check(brevio_set_sample_rate(engine_, *srate));
    if (iq) check(brevio_set_interpolation(engine_, *iq));
    if (temp) check(brevio_set_temp_dir(engine_, temp->c_str()));
    if (seed) check(brevio_set_seed(engine_, *seed));
    if (sbank0) check(brevio_load_bank(engine_, 0, sbank0->c_str()));
    if (sbank1) check(brevio_load_bank(engine_, 1, sbank1->c_str()));
    // A MIDI file without an orchestra plays through the built-in General
    // MIDI one, as on the command line.
    if (orc)
      compile(*orc);
    else
      check(brevio_compile_general_midi(engine_));
    if (sco) check(brevio_load_score(engine_, sco->data(), sco->size()));
    if (midi) {
      const std::string bytes = *midi;
      check(brevio_load_midi(engine_, bytes.data(), bytes.size()));
    }
  }
  // A copy would hold the same handle, and both destructors would destroy it.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { brevio_destroy(engine_); }

  // The next `frames` frames; fewer (down to none) once the run has ended.
  py::array_t<double> render(std::size_t frames) {
    const auto channels = static_cast<std::size_t>(brevio_channels(engine_));
    std::vector<double> buffer(frames * channels);
    std::size_t rendered = 0;
    {
      // Rendering touches no Python object, so other Python threads may run meanwhile. The status
      // is stored and checked after the block, and the array is created there too, because making
      // it needs the GIL back.
      py::gil_scoped_release unlocked;
      status_ = brevio_render_double(engine_, buffer.data(), frames, &rendered);
    }
    check(status_);
    py::array_t<double> out({rendered, channels});
    // Copies just the frames written: with 1000 asked for and 300 rendered in stereo, 600 values
    // go out and the zero-filled rest is dropped.
    std::copy_n(buffer.data(), rendered * channels, out.mutable_data());
    return out;
  }

  // Every frame to the end of the run.
  py::array_t<double> render_all() {
    const auto channels = static_cast<std::size_t>(brevio_channels(engine_));
    // 16384 frames a call. A run of 40000 frames comes back as 16384, 16384 and 7232, and the
    // short block ends the loop; a run of exactly 32768 needs a third call that returns 0.
    const std::size_t block = 1u << 14;
    std::vector<double> sound;
    std::size_t frames = 0;
    for (;;) {
      // Makes room for a full block behind the frames so far. This may move the storage, so the
      // write position is computed from data() afterwards.
      sound.resize((frames + block) * channels);
      std::size_t rendered = 0;
      {
        py::gil_scoped_release unlocked;
        status_ = brevio_render_double(engine_, sound.data() + frames * channels, block, &rendered);
      }
      check(status_);
      frames += rendered;
      if (rendered < block) break;
    }
    py::array_t<double> out({frames, channels});
    std::copy_n(sound.data(), frames * channels, out.mutable_data());
    return out;
  }

  void send(const std::string& line) { check(brevio_send_score_line(engine_, line.c_str())); }

  void send_midi(const py::bytes& message) {
    const std::string bytes = message;
    check(brevio_send_midi(engine_, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()));
  }

  void load_score(const std::string& text) {
    check(brevio_load_score(engine_, text.data(), text.size()));
  }

  void load_midi(const py::bytes& data) {
    const std::string bytes = data;
    check(brevio_load_midi(engine_, bytes.data(), bytes.size()));
  }

  int channels() const { return brevio_channels(engine_); }
  int sample_rate() const { return brevio_sample_rate(engine_); }
  double time() const { return brevio_time(engine_); }
  double score_end() const { return brevio_score_end(engine_); }
  bool finished() const { return brevio_finished(engine_) != 0; }
  std::string messages() const { return brevio_messages(engine_); }

 private:
  // Throws with the engine's message, copied while it is still current: the next guarded call
  // clears it.
  void check(brevio_status status) const {
    if (status != BREVIO_OK) throw Failure{brevio_error(engine_)};
  }

  void compile(const std::string& orc) {
    const brevio_status status = brevio_compile(engine_, orc.data(), orc.size());
    if (status != BREVIO_COMPILE_ERROR) return check(status);
    CompileFailure failure;
    failure.message = brevio_error(engine_);
    bool first = true;
    for (std::size_t i = 0; i < brevio_diagnostic_count(engine_); ++i) {
      int line = 0, column = 0, error = 0;
      const char* message = "";
      brevio_diagnostic(engine_, i, &line, &column, &error, &message);
      failure.reports.emplace_back(line, column, error != 0, message);
      if (error && first) {
        failure.line = line;
        failure.column = column;
        first = false;
      }
    }
    throw failure;
  }

  brevio_engine* engine_ = nullptr;
  brevio_status status_ = BREVIO_OK;
};

}  // namespace

PYBIND11_MODULE(brevio, m) {
  m.doc() = "Render SAOL orchestras with SASL scores and MIDI data into numpy arrays.";
  // Static because the translator lambda captures nothing and may be called long after this
  // function has returned.
  static py::exception<Failure> error(m, "Error", PyExc_RuntimeError);
  static py::exception<CompileFailure> compile_error(m, "CompileError", error.ptr());
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that matches neither handler leaves this lambda again, and pybind11 offers it
      // to its other translators.
      if (p) std::rethrow_exception(p);
    } catch (const CompileFailure& f) {
      // An instance is built by hand so that the line, column and reports can be attached as
      // attributes; PyErr_SetString would carry the message alone. Borrowing takes a new reference
      // and leaves the one held by compile_error untouched.
      py::object type = py::reinterpret_borrow<py::object>(compile_error.ptr());
      py::object exc = type(f.message);
      exc.attr("line") = f.line;
      exc.attr("column") = f.column;
      exc.attr("diagnostics") = py::cast(f.reports);
      PyErr_SetObject(compile_error.ptr(), exc.ptr());
    } catch (const Failure& f) {
      PyErr_SetString(error.ptr(), f.message.c_str());
    }
  });

  // The types listed for init must follow the constructor's order. The arguments are keyword-only,
  // so the five strings cannot be swapped by position, and an omitted one arrives as an empty
  // optional.
  py::class_<Engine>(m, "Engine")
      .def(py::init<const std::optional<std::string>&, const std::optional<std::string>&,
                    const std::optional<py::bytes>&, const std::optional<std::string>&,
                    const std::optional<std::string>&, std::optional<int>, std::optional<int>,
                    const std::optional<std::string>&, std::optional<uint32_t>>(),
           py::kw_only(), py::arg("orc") = py::none(), py::arg("sco") = py::none(),
           py::arg("midi") = py::none(), py::arg("sbank0") = py::none(),
           py::arg("sbank1") = py::none(), py::arg("srate") = py::none(),
           py::arg("iq") = py::none(), py::arg("temp") = py::none(),
           py::arg("seed") = py::none())
      .def("render", &Engine::render, py::arg("frames"),
           "The next frames (frames x channels); fewer once the run has ended.")
      .def("render_all", &Engine::render_all, "Every frame to the end of the run.")
      .def("send", &Engine::send, py::arg("line"), "One score line, e.g. '0 tone 1 440'.")
      .def("send_midi", &Engine::send_midi, py::arg("message"), "One MIDI channel message.")
      .def("load_score", &Engine::load_score, py::arg("text"))
      .def("load_midi", &Engine::load_midi, py::arg("data"))
      .def_property_readonly("channels", &Engine::channels)
      .def_property_readonly("sample_rate", &Engine::sample_rate)
      .def_property_readonly("time", &Engine::time)
      .def_property_readonly("score_end", &Engine::score_end)
      .def_property_readonly("finished", &Engine::finished)
      .def_property_readonly("messages", &Engine::messages);

  m.def(
      "render",
      [](const std::optional<std::string>& orc, const std::optional<std::string>& sco,
         const std::optional<py::bytes>& midi, const std::optional<std::string>& sbank0,
         const std::optional<std::string>& sbank1, std::optional<int> srate,
         std::optional<int> iq, const std::optional<std::string>& temp,
         std::optional<uint32_t> seed) {
        // The engine lives for this one call. The returned array has storage of its own, so it
        // outlasts the engine.
        Engine engine(orc, sco, midi, sbank0, sbank1, srate, iq, temp, seed);
        return engine.render_all();
      },
      py::kw_only(), py::arg("orc") = py::none(), py::arg("sco") = py::none(),
      py::arg("midi") = py::none(), py::arg("sbank0") = py::none(),
      py::arg("sbank1") = py::none(), py::arg("srate") = py::none(), py::arg("iq") = py::none(),
      py::arg("temp") = py::none(), py::arg("seed") = py::none(),
      "The whole run's sound, frames x channels.");
  m.attr("__version__") = brevio_version();
}
