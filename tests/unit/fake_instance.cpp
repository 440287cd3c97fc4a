/*
 * Starts the fake instance as a child process and drives it over its HTTP control endpoints.
 * ServerProcess forks and execs the helper with pipes on its stdin and stdout. It reads one JSON
 * line holding the URL, keeps the stdin pipe open as the helper's lifeline, and on destruction
 * closes that pipe, then terminates and reaps the child. FakeInstance builds the helper's
 * arguments, and its control method sends each reset, settings, data, script, requests and stats
 * call through a fresh libcurl easy handle. config and client build a client for the test account
 * in tests/fake_instance/test_account.json against the instance's URL.
 */
#include "fake_instance.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace elvora::testing {
namespace {

// libcurl treats any return value other than size * count as a failed write and aborts the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    } catch (...) {
        return CURL_WRITEFUNC_ERROR;  // nothing may be thrown through libcurl
    }
}

struct EasyCleanup {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistCleanup {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

}  // namespace

std::string source_path(const std::string& relative) { return std::string(ELVORA_SOURCE_DIR) + "/" + relative; }

json test_account() {
    std::ifstream in(source_path("tests/fake_instance/test_account.json"));
    return json::parse(in);
}

// The child's stdout is read only up to the first newline, and the JSON URL line must arrive
// there. If exec fails, the child exits with 127 and closes the pipe, the line stays empty, and
// the constructor throws.
ServerProcess::ServerProcess(std::vector<std::string> args) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        // Nothing else of the test process survives exec: another helper's stdin
        // pipe held open here would keep that helper from seeing its end.
        closefrom(3);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv[0] is used as the program path, so args must start with the interpreter or
        // executable to run.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_child[0]);
    if (line.empty()) throw std::runtime_error(args[1] + " did not start");
    url_ = json::parse(line).at("url").get<std::string>();
}

ServerProcess::~ServerProcess() {
    // Closing the write end of the stdin pipe gives the helper the end-of-file that
    // --exit-on-stdin-eof waits for.
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the helper exits when its stdin closes
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A helper that does not stop in time is killed rather than hanging the tests.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(50 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

namespace {

// Port 0 lets the server choose a free port, which it then reports in its URL line. TLS arguments
// are added only when a certificate is given.
std::vector<std::string> server_args(const FakeInstance::Options& options) {
    std::vector<std::string> args = {ELVORA_PYTHON, source_path("tests/fake_instance/server.py"), "--port", "0",
                                     "--exit-on-stdin-eof"};
    if (!options.tls_cert.empty()) args.insert(args.end(), {"--tls-cert", options.tls_cert, "--tls-key", options.tls_key});
    return args;
}

}  // namespace

// url_ is read from the already started process, so process_ must be declared before url_ in the
// class, since members are initialized in declaration order.
FakeInstance::FakeInstance(const Options& options)
    : ca_file_(options.ca_file), process_(server_args(options)), url_(process_.url()) {}

FakeInstance::~FakeInstance() = default;

// One instance shared by every caller, started on first use and stopped when static objects are
// destroyed at exit.
FakeInstance& FakeInstance::shared() {
    static FakeInstance instance;
    return instance;
}

// A transport failure or a status of 300 or more throws, with the status and reply in the message.
// The status stays 0 when no response arrived. An empty reply gives a null json, and any other
// reply must parse as JSON.
json FakeInstance::control(const std::string& method, const std::string& path, const json* body) {
    std::string reply;
    std::string payload = body ? body->dump() : "";
    std::unique_ptr<curl_slist, SlistCleanup> header_list(curl_slist_append(nullptr, "Content-Type: application/json"));
    std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());  // released before the list it points to
    if (!handle || !header_list) throw std::runtime_error("control call " + path + ": out of memory");
    CURL* h = handle.get();
    curl_slist* headers = header_list.get();
    curl_easy_setopt(h, CURLOPT_URL, (url_ + "/_control/" + path).c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // CURLOPT_NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when calls
    // run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);  // a stuck server fails the test instead of hanging it
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    if (body) {
        // CURLOPT_POSTFIELDS does not copy the data, so payload must stay alive until
        // curl_easy_perform returns, as it does here.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status >= 300)
        throw std::runtime_error("control call " + path + " failed: " + std::to_string(status) + " " + reply);
    if (reply.empty()) return nullptr;
    return json::parse(reply);
}

void FakeInstance::reset() { control("POST", "reset", nullptr); }
void FakeInstance::settings(const json& s) { control("POST", "settings", &s); }
void FakeInstance::set_data(const json& d) { control("POST", "data", &d); }
void FakeInstance::script(const json& r) { control("POST", "script", &r); }
json FakeInstance::requests() { return control("GET", "requests", nullptr); }
void FakeInstance::clear_requests() { control("DELETE", "requests", nullptr); }
json FakeInstance::stats() { return control("GET", "stats", nullptr); }

// The account file is read again on every call. url_suffix is appended to the base URL unchanged.
Config FakeInstance::config(const std::string& url_suffix) const {
    json account = test_account();
    Config config;
    config.service_account_id = account.at("service_account_id").get<std::string>();
    config.service_account_key = SecretString(account.at("service_account_key").get<std::string>());
    config.instance_api_url = url_ + url_suffix;
    return config;
}

// A creation failure becomes an exception carrying the error message, so tests get either a
// working client or a thrown error.
std::unique_ptr<ElvoraClient> FakeInstance::client(ElvoraClient::Seams seams) const {
    auto created = ElvoraClient::create(config(), std::move(seams));
    if (!created) throw std::runtime_error(created.error().message());
    return std::move(created.value());
}

}  // namespace elvora::testing
