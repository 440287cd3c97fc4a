// The Python module's failure and result conversions, inside an embedded
// interpreter: every error variant's exception type, C++ exceptions, text
// that is not UTF-8 and nesting beyond the recursion limit.

#include "python/python.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/error.hpp"
#include "core/models.hpp"
#include "core/record_io.hpp"
#include "python/exceptions.hpp"
#include "python/py_object.hpp"
#include "python/results.hpp"

namespace elvora::python {
namespace {

// Registered as a global environment, so one interpreter starts before the first test and is
// finalized after the last. Passing 0 to Py_InitializeEx skips registering signal handlers.
class Interpreter : public ::testing::Environment {
public:
    void SetUp() override { Py_InitializeEx(0); }
    void TearDown() override { Py_FinalizeEx(); }
};

// The pointer exists only so AddGlobalTestEnvironment runs during static initialization; gtest
// takes ownership of the environment.
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// The pending exception as (type name, str(value)); clears it.
std::pair<std::string, std::string> take_exception() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Fetching clears the error indicator. Normalizing then turns a lazily stored value into an
    // exception instance whose type and str() can be read.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
    // With no pending exception all three pointers are null, and the pair of empty strings fails
    // whatever the test expected.
    if (!owned_value) return {"", ""};
    // The name is read from the value's own type after normalizing, so a subclass reports its own
    // name.
    PyRef name(PyType_GetName(Py_TYPE(owned_value.get())));
    PyRef text(PyObject_Str(owned_value.get()));
    PyRef utf8(PyUnicode_AsEncodedString(text.get(), "utf-8", "strict"));
    PyRef name_utf8(PyUnicode_AsEncodedString(name.get(), "utf-8", "strict"));
    return {PyBytes_AsString(name_utf8.get()), PyBytes_AsString(utf8.get())};
}

struct Case {
    Error error;
    const char* type;
};

TEST(PythonExceptions, EveryVariantHasItsBuiltInType) {
    // Each row pairs an error variant with the built-in exception expected from to_py_err.
    // ApiError depends on status: 401 and 403 give PermissionError, 404 gives LookupError, and the
    // other statuses here give RuntimeError.
    const Case cases[] = {
        {errors::MissingConfig{"service_account_id", "ELVORA_SERVICE_ACCOUNT_ID", "service-account-id"}, "ValueError"},
        {errors::InvalidServiceAccountKeyEncoding{}, "ValueError"},
        {errors::InvalidServiceAccountKeyLength{3}, "ValueError"},
        {errors::InvalidEd25519SeedLength{3}, "ValueError"},
        {errors::JwtSignFailed{{"bad", "SignError"}}, "RuntimeError"},
        {errors::MutexPoisoned{"token cache"}, "RuntimeError"},
        {errors::SystemClockBeforeUnixEpoch{{"x", "ClockError"}}, "RuntimeError"},
        {errors::RequestFailed{"GET /x", {"refused", "TransportError"}}, "ConnectionError"},
        {errors::ResponseReadFailed{"GET /x", {"reset", "TransportError"}}, "ConnectionError"},
        {errors::JsonParseFailed{"GET /x", {"eof", "JsonError"}}, "RuntimeError"},
        {errors::JsonSerializeFailed{"POST /x", {"nan", "JsonError"}}, "RuntimeError"},
        {errors::MissingField{"ctx", "field"}, "RuntimeError"},
        {errors::ApiError{401, "no"}, "PermissionError"},
        {errors::ApiError{403, "no"}, "PermissionError"},
        {errors::ApiError{404, "no"}, "LookupError"},
        {errors::ApiError{400, "no"}, "RuntimeError"},
        {errors::ApiError{405, "no"}, "RuntimeError"},
        {errors::ApiError{500, "no"}, "RuntimeError"},
        {errors::RuntimePaused{}, "RuntimeError"},
        {errors::RuntimeStarting{}, "RuntimeError"},
        {errors::RuntimeInErrorState{}, "RuntimeError"},
        {errors::RuntimeUnexpectedHealth{"odd"}, "RuntimeError"},
        {errors::RuntimeHealthMissing{}, "RuntimeError"},
        {errors::NotFound{"workspace", "w"}, "LookupError"},
        {errors::NotFoundWithOptions{"ivra model", "m", {"a"}}, "RuntimeError"},
        {errors::AmbiguousTitle{"workspace", "w", {{"u1", "w"}, {"u2", "w"}}}, "ValueError"},
        {errors::SseParseError{"bad event"}, "RuntimeError"},
        {errors::IvraStreamEndedUnexpectedly{"cut"}, "RuntimeError"},
    };
    for (const auto& c : cases) {
        // to_py_err sets the exception and returns null. The raised message must be exactly the
        // error's own message().
        EXPECT_EQ(to_py_err(c.error), nullptr);
        auto [type, message] = take_exception();
        EXPECT_EQ(type, c.type) << c.error.message();
        EXPECT_EQ(message, c.error.message());
    }
}

TEST(PythonExceptions, MessageThatIsNotUtf8IsStillRaised) {
    // The 0xFF byte must come out as U+FFFD (EF BF BD) under the "API error (HTTP 500): " prefix,
    // so undecodable text does not stop the raise.
    to_py_err(errors::ApiError{500, std::string("bad \xff byte")});
    auto [type, message] = take_exception();
    EXPECT_EQ(type, "RuntimeError");
    EXPECT_EQ(message, "API error (HTTP 500): bad \xef\xbf\xbd byte");
}

TEST(PythonExceptions, CppExceptionsBecomeBuiltInExceptions) {
    // guarded turns a throw into null plus a pending exception. bad_alloc becomes MemoryError, a
    // std::exception becomes RuntimeError with what(), and anything else becomes RuntimeError with
    // a fixed text.
    EXPECT_EQ(guarded([]() -> PyObject* { throw std::bad_alloc(); }), nullptr);
    EXPECT_EQ(take_exception().first, "MemoryError");
    EXPECT_EQ(guarded([]() -> PyObject* { throw std::runtime_error("inner failure"); }), nullptr);
    EXPECT_EQ(take_exception(), (std::pair<std::string, std::string>{"RuntimeError", "inner failure"}));
    EXPECT_EQ(guarded([]() -> PyObject* { throw 42; }), nullptr);
    EXPECT_EQ(take_exception(), (std::pair<std::string, std::string>{"RuntimeError", "unknown C++ exception"}));
}

TEST(PythonExceptions, ResultBuildingFailureBecomesRuntimeErrorWithTypeName) {
    // A pending TypeError is replaced by RuntimeError, whose message joins the original type name
    // and text with ": ".
    PyErr_SetString(PyExc_TypeError, "odd value");
    EXPECT_EQ(serialize_error_to_py(), nullptr);
    EXPECT_EQ(take_exception(), (std::pair<std::string, std::string>{"RuntimeError", "TypeError: odd value"}));
    PyErr_NoMemory();  // about the interpreter, not the data: passed on
    EXPECT_EQ(serialize_error_to_py(), nullptr);
    EXPECT_EQ(take_exception().first, "MemoryError");
}

TEST(PythonResults, TextThatIsNotUtf8IsReplaced) {
    OrderedJson value = OrderedJson::object();
    // "\xc3" is a cut-off two-byte sequence and \xff and \xfe are never valid UTF-8. Each bad byte
    // becomes one U+FFFD, so the value shows two.
    value[std::string("k\xc3")] = std::string("v\xff\xfe");
    PyRef dict(to_python(value));
    ASSERT_TRUE(dict);
    PyRef repr(PyObject_Repr(dict.get()));
    PyRef utf8(PyUnicode_AsEncodedString(repr.get(), "utf-8", "strict"));
    EXPECT_EQ(std::string(PyBytes_AsString(utf8.get())), "{'k\xef\xbf\xbd': 'v\xef\xbf\xbd\xef\xbf\xbd'}");
}

TEST(PythonResults, FreeFormObjectsAreSortedByKeyBytesAtEveryDepthAndTheLastRepeatWins) {
    // Expected order is by UTF-8 bytes: 'Z' (0x5A), then 'z' (0x7A), then é (C3 A9), and U+FFFF
    // (EF BF BF) before the emoji (F0 ...). In the repeated y and z keys the last value wins.
    const std::string text =
        R"({"b":{"z":1,"\u00e9":2,"Z":3,"z":4},"a":[{"y":null,"x":true,"y":-1}],"\ud83d\ude00":0,"\uffff":1.5})";
    // validate must report nothing here, so the fixture is known to be well-formed before
    // conversion.
    ASSERT_FALSE(json::validate(text));
    PyRef value(to_python(RawJson::from_view(json::View::root(text))));
    ASSERT_TRUE(value);
    PyRef repr(PyObject_Repr(value.get()));
    PyRef utf8(PyUnicode_AsEncodedString(repr.get(), "utf-8", "strict"));
    EXPECT_EQ(std::string(PyBytes_AsString(utf8.get())),
              "{'a': [{'x': True, 'y': -1}], 'b': {'Z': 3, 'z': 4, '\u00e9': 2}, '\\uffff': 1.5, "
              "'\U0001f600': 0}");
}

TEST(PythonResults, AbsentOptionalTextIsNoneAndEmptyTextStaysEmpty) {
    // An absent path must become None and an empty path '', matching the JSON round trip that
    // gives null and "".
    const std::pair<OptionalText, const char*> cases[] = {
        {OptionalText(), "None"}, {OptionalText(""), "''"}, {OptionalText("/src"), "'/src'"}};
    for (const auto& [path, shown] : cases) {
        Project project{"u", "i", "t", path, "r"};
        PyRef dict(detail::convert_value(project));
        ASSERT_TRUE(dict);
        PyRef repr(PyObject_Repr(dict.get()));
        PyRef utf8(PyUnicode_AsEncodedString(repr.get(), "utf-8", "strict"));
        EXPECT_EQ(std::string(PyBytes_AsString(utf8.get())),
                  std::string("{'uuid': 'u', 'id': 'i', 'title': 't', 'path': ") + shown + ", 'repository_uuid': 'r'}");
    }
}

TEST(PythonResults, NestingBeyondTheRecursionLimitRaisesRecursionError) {
    OrderedJson value = OrderedJson::array();
    // Wraps the previous value 100,000 times; moving it in keeps each step from copying the whole
    // inner chain.
    for (int i = 0; i < 100000; ++i) {
        OrderedJson outer = OrderedJson::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    // Conversion must return null with a pending RecursionError whose message names the JSON array
    // being converted.
    EXPECT_EQ(to_python(value), nullptr);
    auto [type, message] = take_exception();
    EXPECT_EQ(type, "RecursionError");
    EXPECT_NE(message.find("while converting a JSON array"), std::string::npos) << message;
}

}  // namespace
}  // namespace elvora::python
