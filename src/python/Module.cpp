// anulex._core: the Python face of the core. Every call converts its arguments while it holds the
// GIL, runs the core's job without it (on the core's worker threads), and then turns the job's
// warnings into Python warnings and its refusal or fault into anulex.Error (or anulex.FileError
// for a fault of the file system), with the core's own text. No call keeps a reference to an
// array that it was given once it returns; the arrays it returns own their pixels.
#include "python/Docs.h"

#include "core/detect/RingDetect.h"
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/TagReport.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/sampling/Image.h"
#include "core/sampling/Sampling.h"
#include "fullpath/FullReport.h"
#include "fullpath/ReadPicture.h"
#include "fullpath/UnwrapJob.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace anulex::python {

namespace {

    // What a job said while it ran without the GIL: its warnings, and the refusal or the fault
    // that ended it.
    struct TOutcome {
        // Kept in the order in which the job gave them, which is also the order in which
        // RunReleased passes them to Python.
        std::vector<std::string> Warnings;
        // Empty means that the job was not refused. A second message replaces the first, so the
        // last one is raised.
        std::string Refusal;
        // A flag apart from the text, so that a fault is raised even if its text is empty.
        bool Faulted = false;
        std::string Fault;

        // Gives the job callbacks that only store what they are told, because they run without the
        // GIL and must not call Python. They capture this, so the outcome has to stay where it is
        // until the job has ended. The texts are copied, as a string_view may point at characters
        // that are gone after the call.
        fullpath::TJobUi Ui()
        {
            fullpath::TJobUi ui;
            ui.Ui.ShowMessage = [this](std::string_view text) { Refusal = std::string(text); };
            ui.Warn = [this](std::string_view text) { Warnings.emplace_back(text); };
            return ui;
        }
    };

    // The faults that the file system gives (core/runtime/Fault.cpp's texts of errno values).
    bool IsFileFault(const std::string& text)
    {
        static const std::string_view texts[] = { msg::FileNotFound, msg::FileAccessDenied,
            msg::InvalidFilename, msg::TooManyOpenFiles, msg::DiskFull };
        for (std::string_view t : texts)
            if (text == t)
                return true;
        // The text for an I/O error ends in a number that varies, so the number is cut from a
        // sample text and the rest compared as a prefix. A text of the form "X 0" leaves the stem
        // "X ", which then matches "X 5" but not "X " alone.
        const std::string io = msg::IoError(0);
        const std::string ioStem = io.substr(0, io.find_last_not_of("0123456789") + 1);
        return text.size() > ioStem.size() && text.compare(0, ioStem.size(), ioStem) == 0;
    }

    // Looks the class up in the anulex package when an error is raised, not when this module
    // loads. It needs the GIL, so a job's lambda must fill TOutcome::Refusal instead of calling
    // it. As it never returns, functions with a result can end in it without a return statement.
    [[noreturn]] void RaiseError(const std::string& text, bool file = false)
    {
        py::object cls = py::module_::import("anulex").attr(file ? "FileError" : "Error");
        PyErr_SetObject(cls.ptr(), py::str(text).ptr());
        throw py::error_already_set();
    }

    // PyErr_WarnEx returns non-zero when the caller's warning filter turns the warning into an
    // exception. That exception is then thrown on, and the warnings after it are not given. The
    // level 1 ascribes the warning to the Python line that made the call.
    void Warn(const std::string& text)
    {
        py::object cls = py::module_::import("anulex").attr("Warning");
        if (PyErr_WarnEx(cls.ptr(), text.c_str(), 1) != 0)
            throw py::error_already_set();
    }

    // The fast path's large buffers are kept on the calling thread from call to call, up to a
    // bound, as a batch keeps them from file to file: a loop over many files then does not have
    // fresh pages cleared and mapped for every call.
    void KeepBuffersOnThisThread()
    {
        // Built at a thread's first call and destroyed when that thread ends, so each Python
        // thread has its own. The bound is 64 << 20 = 67108864.
        static thread_local const TKeptFastPathBuffers kept(size_t(64) << 20);
    }

    // Runs Job without the GIL, then gives its warnings and raises its fault or refusal.
    template <typename F> void RunReleased(TOutcome& outcome, F&& Job)
    {
        // Done on this thread because Job runs on it too, and the buffers are kept per thread.
        KeepBuffersOnThisThread();
        {
            // The block sets the span without the GIL: its end takes the lock back before the
            // warnings and errors below touch Python. Job must therefore use plain C++ data only,
            // with all its arguments converted beforehand.
            py::gil_scoped_release release;
            try {
                Job();
            } catch (...) {
                // The exception is turned into text inside the handler, while it is still the
                // current one, and is raised again as a Python error once the GIL is held.
                outcome.Faulted = true;
                outcome.Fault = CurrentFaultText();
            }
        }
        // Warnings come before the error, so the caller gets them even when the job failed.
        for (const std::string& w : outcome.Warnings)
            Warn(w);
        // A fault is looked at before a refusal: a job that gave a message and then threw raises
        // the fault.
        if (outcome.Faulted)
            RaiseError(outcome.Fault, IsFileFault(outcome.Fault));
        if (!outcome.Refusal.empty())
            RaiseError(outcome.Refusal);
    }

    std::string PathOf(py::handle path)
    {
        // os.fspath raises its own TypeError for an object that is no path, but it lets bytes
        // through unchanged, which is why the result is checked to be a str.
        py::object name = py::module_::import("os").attr("fspath")(path);
        if (!py::isinstance<py::str>(name))
            throw py::type_error("give the path as a str or an os.PathLike of one");
        return name.cast<std::string>();
    }

    // A number: an int is a whole number (as the CLI reads "12"), a float a decimal (a float of a
    // whole value counts as that whole number, as "12.0" does).
    std::optional<fullpath::TGivenNumber> NumberOf(py::handle value, const char* name, bool classic)
    {
        // None is the keyword's "not given"; the empty result leaves the default to the job.
        if (value.is_none())
            return std::nullopt;
        // Takes whatever has __index__, so NumPy integers count as whole numbers as well as int.
        // PyNumber_Index returns a new reference, which reinterpret_steal takes over.
        if (PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr())) {
            py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
            if (overflow == 0)
                return fullpath::WholeNumber(v);
            if (classic)
                RaiseError(std::string(name) + std::string(msg::PyWholeNeeded));
            // An int beyond 64 bits goes on as a huge decimal of the same sign instead of being
            // wrapped: 10**30 becomes 1e300, still finite and still on the right side of any
            // bound. The classic path takes whole numbers only and has refused it above.
            return fullpath::DecimalNumber(overflow > 0 ? 1e300 : -1e300);
        }
        // PyFloat_AsDouble returns -1.0 on failure, which is also a valid number, so only
        // PyErr_Occurred tells the two apart. Python's error is cleared first, as the one raised
        // in its place names the argument.
        const double v = PyFloat_AsDouble(value.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            RaiseError(std::string(name) + std::string(msg::PyNumberNeeded));
        }
        // NaN and the infinities convert without an error and have to be refused by hand.
        if (!std::isfinite(v))
            RaiseError(std::string(name) + std::string(msg::PyNumberNeeded));
        const fullpath::TGivenNumber number = fullpath::DecimalNumber(v);
        // With classic, 12.0 passes as the whole number 12, while 12.5 is refused.
        if (classic && !number.Whole)
            RaiseError(std::string(name) + std::string(msg::PyWholeNeeded));
        return number;
    }

    // For the parts of a pair, where None has no default to stand for: centre=(None, 5) is
    // refused, though centre=None is not.
    fullpath::TGivenNumber NeededNumberOf(py::handle value, const char* name, bool classic)
    {
        auto number = NumberOf(value, name, classic);
        if (!number)
            RaiseError(std::string(name) + std::string(msg::PyNumberNeeded));
        return *number;
    }

    // Returns nothing for None, so that callers can tell "not given" from a pair. Its two objects
    // are references of their own and stay valid without the sequence; what they hold is left to
    // the caller to check.
    std::optional<std::pair<py::object, py::object>> PairOf(
        py::handle value, std::string_view refusal)
    {
        if (value.is_none())
            return std::nullopt;
        // A str is a sequence too, so without this test "ab" would pass as a pair of "a" and "b".
        if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)
            || py::len(value) != 2)
            RaiseError(std::string(refusal));
        py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
        return std::pair<py::object, py::object> { pair[0], pair[1] };
    }

    // A whole number given for a size: an int (a float of a whole value too).
    int64_t WholeOf(py::handle value, std::string_view refusal)
    {
        // Unlike NumberOf, an int beyond 64 bits is held at the nearest end of int64_t, so later
        // range checks see a very large or very small size and not a wrapped one.
        if (PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr())) {
            py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
            return overflow == 0 ? v : overflow > 0 ? INT64_MAX : INT64_MIN;
        }
        if (PyFloat_Check(value.ptr())) {
            // The bound lies under 2^53 = 9007199254740992, up to which a double holds every whole
            // number exactly. So 384.0 gives 384, while 384.5, 1e16 and NaN fall through to the
            // refusal.
            const double v = PyFloat_AsDouble(value.ptr());
            if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
                return int64_t(v);
        }
        RaiseError(std::string(refusal));
    }

    // Accepts an int or a float and sets no range, so -90 and 720 both pass; the caller checks the
    // range of arc. As in NumberOf, the failure value -1.0 is told from a real angle of -1 by
    // PyErr_Occurred.
    double AngleOf(py::handle value, const char* name)
    {
        const double v = PyFloat_AsDouble(value.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            RaiseError(std::string(name) + ": " + std::string(msg::AngleNotFinite));
        }
        if (!std::isfinite(v))
            RaiseError(std::string(name) + ": " + std::string(msg::AngleNotFinite));
        return v;
    }

    // The refusal spells the choices out by hand, so a name added to InterpolationNames has to be
    // added to this text as well.
    TInterpolation InterpolationOf(const std::string& name)
    {
        if (const auto mode = ChoiceNamed(InterpolationNames, name))
            return *mode;
        RaiseError(msg::PyNotAChoice("interpolate", "nearest, bilinear, bicubic, bspline"));
    }

    // Names are looked up in OutsideNames, but the list in the refusal is typed here and must be
    // kept in step with it.
    TOutside OutsideOf(const std::string& name)
    {
        if (const auto mode = ChoiceNamed(OutsideNames, name))
            return *mode;
        RaiseError(msg::PyNotAChoice("outside", "black, edge, transparent"));
    }

    // None and "none" mean the same. Names are compared exactly, so "LZW" is refused.
    codecs::TTiffCompression CompressionOf(const std::optional<std::string>& name)
    {
        if (!name || *name == "none")
            return codecs::TTiffCompression::None;
        if (*name == "lzw")
            return codecs::TTiffCompression::Lzw;
        if (*name == "deflate")
            return codecs::TTiffCompression::Deflate;
        RaiseError(msg::PyNotAChoice("compress", "none, lzw, deflate"));
    }

    // Checks the number alone and knows nothing of the file, so a page past the file's last one
    // still passes. Some callers use only the check and drop the result.
    int PageOf(int page, bool classic)
    {
        if (page < 0 || page > 65535)
            RaiseError(std::string(msg::PyPageNotInRange));
        if (classic && page != 0)
            RaiseError(std::string(msg::PyPageNeedsFullPath));
        return page;
    }

    // The keyword arguments that unwrap, unwrap_file, rewrap and where share.
    struct TRingArguments {
        // None means "not given" in the object fields, as an empty optional does in the others.
        // Creating and dropping these objects changes Python reference counts, so the struct is
        // for use with the GIL held.
        py::object Centre = py::none(), Inner = py::none(), Outer = py::none();
        py::object Size = py::none();
        bool Round = true;
        // Three states: unset leaves the choice to the job, which rewrap needs, while unwrap and
        // unwrap_file always set it.
        std::optional<bool> Rotate;
        std::optional<std::string> Interpolate;
        bool Antialias = false;
        py::object StartAngle = py::none();
        bool Clockwise = false;
        py::object Arc = py::none();
        std::optional<std::string> Outside;
    };

    // The ring's own keyword arguments, which every call that places a ring takes.
    TRingArguments RingArgumentsOf(py::handle centre, py::handle inner, py::handle outer,
        py::handle startAngle, bool clockwise, py::handle arc)
    {
        // Each handle is borrowed into an object that adds a reference of its own. Size, Rotate,
        // Interpolate and Outside stay unset and Round and Antialias keep their defaults, for the
        // caller to fill in where its function has such a keyword.
        TRingArguments a;
        a.Centre = py::reinterpret_borrow<py::object>(centre);
        a.Inner = py::reinterpret_borrow<py::object>(inner);
        a.Outer = py::reinterpret_borrow<py::object>(outer);
        a.StartAngle = py::reinterpret_borrow<py::object>(startAngle);
        a.Clockwise = clockwise;
        a.Arc = py::reinterpret_borrow<py::object>(arc);
        return a;
    }

    // The ring's keyword arguments of unwrap and unwrap_file, which take them all.
    TRingArguments StripArgumentsOf(py::handle centre, py::handle inner, py::handle outer,
        py::handle size, bool round, bool rotate, const std::string& interpolate, bool antialias,
        py::handle startAngle, bool clockwise, py::handle arc, const std::string& outside)
    {
        // Sets every field, so Interpolate and Outside hold a name even when the user gave none.
        // That is why UnwrapFile compares them with "nearest" and "black" instead of asking
        // whether they are set.
        TRingArguments a = RingArgumentsOf(centre, inner, outer, startAngle, clockwise, arc);
        a.Size = py::reinterpret_borrow<py::object>(size);
        a.Round = round;
        a.Rotate = rotate;
        a.Interpolate = interpolate;
        a.Antialias = antialias;
        a.Outside = outside;
        return a;
    }

    // Checks and converts the arguments but does not clamp them. With classic, the centre and
    // radii must be whole numbers. The first bad argument in the order below is the one reported,
    // and what was not given stays unset in the result.
    fullpath::TRingOptions RingOptionsOf(const TRingArguments& a, bool classic = false)
    {
        fullpath::TRingOptions o;
        if (auto centre
            = PairOf(a.Centre, std::string("centre") + std::string(msg::PyPairNeeded))) {
            // The pair is (x, y): across first, then down.
            o.CentreX = NeededNumberOf(centre->first, "centre", classic);
            o.CentreY = NeededNumberOf(centre->second, "centre", classic);
        }
        o.Inner = NumberOf(a.Inner, "inner", classic);
        o.Outer = NumberOf(a.Outer, "outer", classic);
        if (auto size = PairOf(a.Size, msg::PySizeNeeded)) {
            // The pair is (height, width), so size=(76, 384) sets Height to 76 and Width to 384.
            o.Height = WholeOf(size->first, msg::PySizeNeeded);
            o.Width = WholeOf(size->second, msg::PySizeNeeded);
        }
        o.Round = a.Round;
        o.Rotate = a.Rotate;
        if (a.Interpolate)
            o.Interpolation = InterpolationOf(*a.Interpolate);
        o.Antialias = a.Antialias;
        if (!a.StartAngle.is_none())
            o.StartAngle = AngleOf(a.StartAngle, "start_angle");
        o.Clockwise = a.Clockwise;
        if (!a.Arc.is_none()) {
            const double arc = AngleOf(a.Arc, "arc");
            // The range is open at 0 and closed at 360: arc=0 is refused and arc=360 is taken as a
            // full turn.
            if (!(arc > 0 && arc <= 360))
                RaiseError("arc: " + std::string(msg::ArcNotInRange));
            o.Arc = arc;
        }
        if (a.Outside)
            o.Outside = OutsideOf(*a.Outside);
        return o;
    }

    // An array of the caller's as a view of its pixels, and the array that holds them during the
    // call: the caller's own when C-contiguous, else a C-contiguous copy. The copy or the
    // reference is dropped when the call returns.
    struct TArrayView {
        // View points into this array's memory, so the two have to be kept together for as long as
        // View is read.
        py::array Array;
        TImageView View;
    };

    // Tests the type, the shape and the size before anything is copied, so a refused array costs
    // no copy here. Only then is an array that is not C-contiguous replaced by one that is, and
    // the view filled from the final array.
    TArrayView ViewOf(py::handle image)
    {
        TArrayView v;
        // ensure gives an empty array instead of throwing when NumPy can't make one of the object,
        // hence the test below.
        v.Array = py::array::ensure(image);
        if (!v.Array) {
            PyErr_Clear();
            RaiseError(std::string(msg::PyNotAnImage));
        }
        const bool bits8 = v.Array.dtype().is(py::dtype::of<uint8_t>())
            || v.Array.dtype().equal(py::dtype::of<uint8_t>());
        // equal compares the byte order too, so uint16 samples stored in the other order than the
        // machine's are refused and not read with their bytes swapped.
        const bool bits16 = v.Array.dtype().equal(py::dtype::of<uint16_t>());
        const py::ssize_t dims = v.Array.ndim();
        // A two-dimensional array counts as one channel, so H x W and H x W x 1 give the same
        // view.
        const py::ssize_t channels = dims == 3 ? v.Array.shape(2) : 1;
        if ((!bits8 && !bits16) || (dims != 2 && dims != 3) || (channels != 1 && channels != 3))
            RaiseError(std::string(msg::PyNotAnImage));
        // The view holds its sizes as int, so larger ones must not reach the casts below. An array
        // with no rows or no columns is refused here as well.
        if (v.Array.shape(0) < 1 || v.Array.shape(1) < 1 || v.Array.shape(0) > INT32_MAX
            || v.Array.shape(1) > INT32_MAX)
            RaiseError(std::string(msg::PyImageTooLarge));
        if (!(v.Array.flags() & py::array::c_style))
            v.Array = py::array::ensure(v.Array, py::array::c_style);
        v.View.Width = int(v.Array.shape(1));
        v.View.Height = int(v.Array.shape(0));
        v.View.Channels = int(channels);
        v.View.Bits = bits16 ? 16 : 8;
        // Bytes from one row to the next. The width is widened first so that the product is not
        // computed in int: 640 pixels of 3 channels at 2 bytes each give 3840.
        v.View.Stride = ptrdiff_t(v.View.Width) * v.View.Channels * v.View.BytesPerSample();
        v.View.Data = static_cast<const uint8_t*>(v.Array.data());
        return v;
    }

    // An array over pixels that Owner holds: H x W for one channel, else H x W x C.
    template <typename TOwner>
    py::array ArrayOf(std::unique_ptr<TOwner> owner, const uint8_t* bytes, int width, int height,
        int channels, int bits)
    {
        // Strides are in bytes, from the slowest axis to the fastest: for RGB of 16 bits and width
        // 300 they are 300*3*2 = 1800, 3*2 = 6 and 2. With one channel the third axis is left out,
        // and the array is H x W.
        const py::ssize_t sample = bits / 8;
        std::vector<py::ssize_t> shape { height, width };
        std::vector<py::ssize_t> strides { py::ssize_t(width) * channels * sample,
            py::ssize_t(channels) * sample };
        if (channels != 1) {
            shape.push_back(channels);
            strides.push_back(sample);
        }
        // Ownership passes from the unique_ptr to the capsule, whose deleter frees the owner once
        // the array and the views made from it are gone.
        TOwner* held = owner.release();
        py::capsule free(held, [](void* p) { delete static_cast<TOwner*>(p); });
        const py::dtype dtype = bits == 16 ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>();
        // The capsule is passed as the array's base. Without a base, pybind11 would copy the
        // pixels instead of pointing at them.
        return py::array(dtype, shape, strides, bytes, free);
    }

    py::array Read(py::handle path, int page, bool classic)
    {
        const std::string name = PathOf(path);
        PageOf(page, classic);
        // On the heap, because the picture has to outlive this call: the returned array points
        // into it.
        auto picture = std::make_unique<fullpath::TFilePicture>();
        TOutcome outcome;
        RunReleased(outcome, [&] {
            std::string refusal;
            if (!fullpath::ReadFilePicture(name, page, classic, *picture, refusal))
                outcome.Refusal = refusal;
        });
        // Reached only when the job neither failed nor was refused, since RunReleased throws
        // otherwise. The pointer is taken before the call below, where the arguments have no fixed
        // order and picture may already be moved from; the reference stays good, because the move
        // changes the owner and not the object.
        const TStripImage& p = picture->Pixels;
        const uint8_t* bytes = p.Bytes();
        return ArrayOf(std::move(picture), bytes, p.Width, p.Height, p.Channels, p.Bits);
    }

    py::array Unwrap(py::handle image, const TRingArguments& a)
    {
        // Options come before the image, so a bad option is refused before an array has to be
        // copied.
        const fullpath::TRingOptions options = RingOptionsOf(a);
        TArrayView view = ViewOf(image);
        auto strip = std::make_unique<fullpath::TStripPixels>();
        TOutcome outcome;
        RunReleased(
            outcome, [&] { fullpath::UnwrapView(view.View, options, 0, outcome.Ui(), *strip); });
        // Lets go of the caller's array, or of the copy made of it, before the result is built, as
        // the strip no longer needs it.
        view.Array = py::array();
        const fullpath::TStripPixels& s = *strip;
        const uint8_t* bytes = s.Bytes();
        return ArrayOf(std::move(strip), bytes, s.Width, s.Height, s.Channels, s.Bits);
    }

    // Allows 0 to 256, where 0 is passed on as it is for the core to choose.
    int ThreadsOf(int jobs)
    {
        if (jobs < 0 || jobs > 256)
            RaiseError(std::string(msg::PyJobsNotInRange));
        return jobs;
    }

    // Converts and checks all arguments with the GIL held, fills one job from them and runs it.
    // The refusals for classic come before the ring's numbers are read, so classic=True with
    // antialias=True and inner=10.5 reports antialias.
    std::string UnwrapFile(py::handle src, py::handle out, const TRingArguments& a, int page,
        const std::optional<std::string>& compress, bool classic, py::handle ring, bool automatic,
        int jobs)
    {
        fullpath::TUnwrapJob job;
        job.Source = PathOf(src);
        job.Output = PathOf(out);
        job.Page = PageOf(page, classic);
        job.Classic = classic;
        job.Compression = CompressionOf(compress);
        if (classic) {
            // Pairs "was it used" with the keyword's name. An option at its default is not counted
            // as used, so arc=360 is accepted with classic; the first used one in this order is
            // named in the error.
            const std::pair<bool, const char*> sampling[] = {
                { a.Interpolate && *a.Interpolate != "nearest", "interpolate" },
                { a.Antialias, "antialias" },
                { !a.StartAngle.is_none(), "start_angle" },
                { a.Clockwise, "clockwise" },
                { !a.Arc.is_none() && AngleOf(a.Arc, "arc") != 360, "arc" },
                { a.Outside && *a.Outside != "black", "outside" },
                { !ring.is_none(), "ring" },
                { automatic, "auto" },
            };
            for (const auto& [used, name] : sampling)
                if (used)
                    RaiseError(std::string(name) + ": " + std::string(msg::SamplingNeedsFullPath));
            if (job.Compression != codecs::TTiffCompression::None)
                RaiseError("compress: " + std::string(msg::CompressNeedsFullPath));
        }
        if (!ring.is_none() && automatic)
            RaiseError(std::string(msg::PyRingOrAuto));
        job.Ring = RingOptionsOf(a, classic);
        if (!ring.is_none())
            job.Ring.RingFile = PathOf(ring);
        job.Ring.Auto = automatic;
        job.FastPath.Threads = ThreadsOf(jobs);
        TOutcome outcome;
        RunReleased(outcome, [&] { fullpath::RunUnwrapJob(job, outcome.Ui()); });
        return job.Output;
    }

    // Takes either a path or an array and returns the ring as six numbers. For an array, page and
    // classic are checked but have no other effect, since only a file has pages and readers.
    py::tuple Detect(py::handle image, int page, bool classic)
    {
        PageOf(page, classic);
        TRingDetection ring;
        TOutcome outcome;
        // A str has no __fspath__ of its own, so both tests are needed to recognise a path.
        if (py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__")) {
            const std::string name = PathOf(image);
            RunReleased(outcome, [&] {
                ring = fullpath::DetectFileRing(name, page, classic);
                // The detection reports its refusal in its result instead of throwing. Copied to
                // the outcome, it is raised by RunReleased after the GIL is back.
                outcome.Refusal = ring.Refusal;
            });
        } else {
            // Lives until the end of this block, so the pixels stay valid while the job reads them
            // without the GIL.
            TArrayView view = ViewOf(image);
            RunReleased(outcome, [&] {
                ring = DetectRing(view.View);
                outcome.Refusal = ring.Refusal;
            });
        }
        return py::make_tuple(
            ring.CentreX, ring.CentreY, ring.Inner, ring.Outer, ring.Residual, ring.Confidence);
    }

    // Adds to RingOptionsOf what rewrap and where share: the ring file and the source's size. Both
    // stay unset when they are not given.
    fullpath::TStripRingOptions StripRingOptionsOf(
        const TRingArguments& a, py::handle sourceSize, py::handle ring)
    {
        fullpath::TStripRingOptions o;
        o.Ring = RingOptionsOf(a);
        if (!ring.is_none())
            o.Ring.RingFile = PathOf(ring);
        if (auto size = PairOf(sourceSize, msg::PySourceSizeNeeded)) {
            const int64_t height = WholeOf(size->first, msg::PySourceSizeNeeded);
            const int64_t width = WholeOf(size->second, msg::PySourceSizeNeeded);
            // Checked while still 64 bits wide. A size such as 10**30, which WholeOf holds at
            // INT64_MAX, is therefore refused and not cut down to 32 bits.
            if (height < 1 || width < 1 || height > INT32_MAX || width > INT32_MAX)
                RaiseError(std::string(msg::PySourceSizeNeeded));
            // Turned round on purpose: Python gives (height, width) and the job takes width first,
            // so (480, 640) is stored as 640, 480.
            o.Size = std::pair<int32_t, int32_t> { int32_t(width), int32_t(height) };
        }
        return o;
    }

    // Needs no image in memory: the paths and options go into a job that reads and writes the
    // files itself. The returned path is the str form of out.
    std::string Rewrap(py::handle strip, py::handle out, py::handle sourceSize,
        const TRingArguments& a, py::handle ring, const std::optional<std::string>& compress,
        int jobs)
    {
        fullpath::TRewrapJob job;
        job.Strip = PathOf(strip);
        job.Output = PathOf(out);
        job.Ring = StripRingOptionsOf(a, sourceSize, ring);
        job.Compression = CompressionOf(compress);
        job.Threads = ThreadsOf(jobs);
        TOutcome outcome;
        RunReleased(outcome, [&] { fullpath::RunRewrapJob(job, outcome.Ui()); });
        return job.Output;
    }

    py::tuple Where(py::handle toStrip, py::handle toSource, py::handle strip,
        py::handle sourceSize, const TRingArguments& a, py::handle ring)
    {
        // Both tests agree when neither point was given and also when both were, so one comparison
        // refuses the two cases.
        if (toStrip.is_none() == toSource.is_none())
            RaiseError(std::string(msg::PyWhereNeedsPoint));
        if (strip.is_none() && sourceSize.is_none())
            RaiseError(std::string(msg::PyWhereNeedsRing));
        fullpath::TWhereJob job;
        job.ToStrip = !toStrip.is_none();
        const char* name = job.ToStrip ? "to_strip" : "to_source";
        const std::string pairText = std::string(name) + ": " + std::string(msg::PointNotAPair);
        // Never empty here: the chosen point is not None, so PairOf either returns a pair or
        // raises.
        auto point = PairOf(job.ToStrip ? toStrip : toSource, pairText);
        // Points may lie between pixels, so decimals are always taken; the false turns off the
        // whole-number rule.
        job.A = NeededNumberOf(point->first, name, false).Value;
        job.B = NeededNumberOf(point->second, name, false).Value;
        if (!strip.is_none())
            job.From = PathOf(strip);
        job.Ring = StripRingOptionsOf(a, sourceSize, ring);
        double first = 0, second = 0;
        TOutcome outcome;
        RunReleased(outcome, [&] { fullpath::RunWhereJob(job, outcome.Ui(), first, second); });
        return py::make_tuple(first, second);
    }

    // The lines of a report text, without their line ends.
    std::vector<std::string> LinesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t at = 0;
        // CR LF, a lone CR and a lone LF each end one line: "a\r\n\r\nb" gives "a", "" and "b". A
        // line end at the very end of the text adds no empty line after it, and an empty text
        // gives an empty list.
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end;
            if (at < text.size() && text[at] == '\r')
                ++at;
            if (at < text.size() && text[at] == '\n')
                ++at;
        }
        return lines;
    }

    // The full report goes through a file of its own in a folder of its own, which is removed.
    std::string FullReportText(const std::string& name, bool& listed)
    {
        // mkdtemp writes the folder's real name over the six X's, so it needs a string that can be
        // changed. The new folder has a name not in use before, which keeps calls running at the
        // same time apart.
        std::string folder
            = (std::filesystem::temp_directory_path() / "anulex-report-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            RaiseIoError(errno);
        const std::string file = folder + "/report.txt";
        // Removes the folder on every way out, also when the report throws. The error_code form is
        // used so that a failed removal can't throw out of the destructor.
        struct TRemove {
            std::string Folder;
            ~TRemove()
            {
                std::error_code ignored;
                std::filesystem::remove_all(Folder, ignored);
            }
        } remove { folder };
        listed = fullpath::WriteFullTagReport(name, file);
        // Opened in binary so that the line ends arrive as written, for LinesOf to split. The
        // stream is declared after remove, so it is closed before the folder is deleted.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> Report(py::handle path, bool classic)
    {
        const std::string name = PathOf(path);
        std::string text;
        TOutcome outcome;
        RunReleased(outcome, [&] {
            bool listed = false;
            if (classic)
                listed = WriteTagReportText(name, text);
            else
                text = FullReportText(name, listed);
            // When nothing was listed, the text holds the reason, and its first line alone becomes
            // the error's message. Only C++ strings are touched in this lambda, as it runs without
            // the GIL.
            if (!listed)
                outcome.Refusal = text.substr(0, text.find_first_of("\r\n"));
        });
        return LinesOf(text);
    }

} // namespace

} // namespace anulex::python

PYBIND11_MODULE(_core, m)
{
    using namespace anulex::python;
    namespace docs = anulex::python::docs;
    // Each docstring begins with its own signature line, in the manual page's form.
    py::options options;
    // The setting lasts as long as options lives and is put back when it is destroyed, so it
    // covers each m.def down to the end of this function. With pybind11's own signature in front,
    // CPython would not find ours at the start of the docstring.
    options.disable_function_signatures();
    m.doc() = docs::Module;
    m.attr("__version__") = ANULEX_VERSION;
    // The calls come one after another: a few freed strips are kept for the next calls, whose
    // pages are then mapped already, and so are the pools of threads that they run on.
    anulex::KeepFreedSamples(2);
    anulex::KeepWorkerThreads(2);

    m.def("read", &Read, py::arg("path"), py::arg("page") = 0, py::arg("classic") = false,
        docs::Read);

    // The py::arg entries are matched to the lambda's parameters by position, so the two lists
    // must keep the same order. Parameters taken as py::handle accept any object, which leaves the
    // checks and the wording of errors to the functions above.
    m.def(
        "unwrap",
        [](py::handle image, py::handle centre, py::handle inner, py::handle outer, py::handle size,
            bool round, bool rotate, const std::string& interpolate, bool antialias,
            py::handle startAngle, bool clockwise, py::handle arc, const std::string& outside) {
            return Unwrap(image,
                StripArgumentsOf(centre, inner, outer, size, round, rotate, interpolate, antialias,
                    startAngle, clockwise, arc, outside));
        },
        py::arg("image"), py::arg("centre") = py::none(), py::arg("inner") = py::none(),
        py::arg("outer") = py::none(), py::arg("size") = py::none(), py::arg("round") = true,
        py::arg("rotate") = true, py::arg("interpolate") = "nearest", py::arg("antialias") = false,
        py::arg("start_angle") = py::none(), py::arg("clockwise") = false, py::arg("arc") = 360.0,
        py::arg("outside") = "black", docs::Unwrap);

    m.def(
        "unwrap_file",
        [](py::handle src, py::handle out, py::handle centre, py::handle inner, py::handle outer,
            py::handle size, bool round, bool rotate, const std::string& interpolate,
            bool antialias, py::handle startAngle, bool clockwise, py::handle arc,
            const std::string& outside, int page, std::optional<std::string> compress, bool classic,
            py::handle ring, bool automatic, int jobs) {
            // The ring's keywords are bundled into one TRingArguments; the rest concerns the file
            // and is passed separately.
            return UnwrapFile(src, out,
                StripArgumentsOf(centre, inner, outer, size, round, rotate, interpolate, antialias,
                    startAngle, clockwise, arc, outside),
                page, compress, classic, ring, automatic, jobs);
        },
        py::arg("src"), py::arg("out"), py::arg("centre") = py::none(),
        py::arg("inner") = py::none(), py::arg("outer") = py::none(), py::arg("size") = py::none(),
        py::arg("round") = true, py::arg("rotate") = true, py::arg("interpolate") = "nearest",
        py::arg("antialias") = false, py::arg("start_angle") = py::none(),
        py::arg("clockwise") = false, py::arg("arc") = 360.0, py::arg("outside") = "black",
        py::arg("page") = 0, py::arg("compress") = py::none(), py::arg("classic") = false,
        py::arg("ring") = py::none(), py::arg("auto") = false, py::arg("jobs") = 0,
        docs::UnwrapFile);

    // Registered without a docstring; the leading underscore marks it as internal by Python's
    // custom.
    m.def("_detect", &Detect, py::arg("image"), py::arg("page") = 0, py::arg("classic") = false);

    m.def(
        "rewrap",
        [](py::handle strip, py::handle out, py::handle sourceSize, py::handle centre,
            py::handle inner, py::handle outer, py::handle ring, std::optional<bool> rotate,
            std::optional<std::string> interpolate, bool antialias, py::handle startAngle,
            bool clockwise, py::handle arc, std::optional<std::string> outside,
            std::optional<std::string> compress, int jobs) {
            // Built from the shorter helper, because rotate, interpolate and outside may be None
            // here and have to stay unset then; StripArgumentsOf would need values for them.
            TRingArguments a = RingArgumentsOf(centre, inner, outer, startAngle, clockwise, arc);
            a.Rotate = rotate;
            a.Interpolate = interpolate;
            a.Antialias = antialias;
            a.Outside = outside;
            return Rewrap(strip, out, sourceSize, a, ring, compress, jobs);
        },
        py::arg("strip"), py::arg("out"), py::arg("source_size") = py::none(),
        py::arg("centre") = py::none(), py::arg("inner") = py::none(),
        py::arg("outer") = py::none(), py::arg("ring") = py::none(), py::arg("rotate") = py::none(),
        py::arg("interpolate") = py::none(), py::arg("antialias") = false,
        py::arg("start_angle") = py::none(), py::arg("clockwise") = false,
        py::arg("arc") = py::none(), py::arg("outside") = py::none(),
        py::arg("compress") = py::none(), py::arg("jobs") = 0, docs::Rewrap);

    m.def(
        "where",
        [](py::handle toStrip, py::handle toSource, py::handle strip, py::handle sourceSize,
            py::handle centre, py::handle inner, py::handle outer, py::handle ring, py::handle size,
            bool round, py::handle startAngle, bool clockwise, py::handle arc) {
            // Only the options that decide where a point falls are taken. Rotate, Interpolate,
            // Antialias and Outside keep the defaults of TRingArguments.
            TRingArguments a = RingArgumentsOf(centre, inner, outer, startAngle, clockwise, arc);
            a.Size = py::reinterpret_borrow<py::object>(size);
            a.Round = round;
            return Where(toStrip, toSource, strip, sourceSize, a, ring);
        },
        py::arg("to_strip") = py::none(), py::arg("to_source") = py::none(),
        py::arg("strip") = py::none(), py::arg("source_size") = py::none(),
        py::arg("centre") = py::none(), py::arg("inner") = py::none(),
        py::arg("outer") = py::none(), py::arg("ring") = py::none(), py::arg("size") = py::none(),
        py::arg("round") = true, py::arg("start_angle") = py::none(), py::arg("clockwise") = false,
        py::arg("arc") = py::none(), docs::Where);

    m.def("report", &Report, py::arg("path"), py::arg("classic") = false, docs::Report);
}
