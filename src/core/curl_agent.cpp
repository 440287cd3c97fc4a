#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "core/body_gate.hpp"
#include "core/http.hpp"
#include "core/per_process.hpp"
#include "core/text.hpp"

namespace elvora::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl takes at most 1 MiB of request head, a small body sent along with
// it included; beyond that it fails with a bare "Out of memory". Checked first,
// with room left for the lines libcurl adds and a body of up to 64 KiB.
constexpr std::size_t kMaxRequestHeadBytes = 900 * 1024;

// Trust comes from OpenSSL's default verify paths: the system store, with
// SSL_CERT_FILE and SSL_CERT_DIR honoured.
CURLcode use_default_verify_paths(CURL*, void* ssl_ctx, void*) {
    if (SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

bool has_forbidden_byte(const std::string& s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

struct EasyCleanup {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ShareCleanup {
    void operator()(CURLSH* s) const noexcept { curl_share_cleanup(s); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

struct SlistCleanup {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

struct UrlCleanup {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// libcurl's own limit on the redirects of one call, kept across the GET that
// follows a 303 (see judge_redirect).
constexpr long kMaxRedirects = 10;

bool scheme_is(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && url[scheme.size()] == ':' && ascii_lower(url.substr(0, scheme.size())) == scheme;
}

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// A URL as libcurl reads it; nothing when it does not parse.
UrlHandle parse_url(const std::string& url) {
    UrlHandle u(curl_url());
    if (!u) throw std::bad_alloc();
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    return u;
}

// A Location resolved against the URL it answered, with the flags libcurl's
// own redirect-following uses; nothing when libcurl could not follow it either.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlHandle u = parse_url(base);
    if (!u) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) !=
        CURLUE_OK)
        return std::nullopt;
    std::string resolved = url_part(u.get(), CURLUPART_URL);
    if (resolved.empty()) return std::nullopt;
    return resolved;
}

// "scheme://host:port", lower case; empty when the URL does not parse.
std::string origin_of(const std::string& url) {
    UrlHandle u = parse_url(url);
    if (!u) return {};
    return ascii_lower(url_part(u.get(), CURLUPART_SCHEME) + "://" + url_part(u.get(), CURLUPART_HOST) + ":" +
                       url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
}

// libcurl sends a caller's Authorization header only to the origin a call
// started at, and so does the GET after a 303.
bool same_origin(const std::string& a, const std::string& b) {
    std::string origin = origin_of(a);
    return !origin.empty() && origin == origin_of(b);
}

// False when out of memory; the list is then unchanged.
bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();  // the same list, or a new one holding the old head
    list.reset(grown);
    return true;
}

// Idle easy handles, most recently used on top. Each handle keeps its own
// connections, so a handle is only ever used by one transfer at a time:
// libcurl supports no sharing of live connections between threads. Serial
// calls take the same handle again and so reuse its connection; concurrent
// calls each take their own, and the pool grows to the peak concurrency.
class HandlePool {
public:
    static constexpr std::size_t kMaxIdle = 64;

    HandlePool() { idle_.reserve(kMaxIdle); }  // giving back never allocates

    EasyHandle take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                EasyHandle h = std::move(idle_.back());
                idle_.pop_back();
                return h;
            }
        }
        return EasyHandle(curl_easy_init());
    }

    void give_back(EasyHandle h) noexcept {
        if (!h) return;
        if (owner_forks_ != fork_generation()) {
            // Taken before a fork that happened during the call: the parent's.
            (void)h.release();
            return;
        }
        // Drops every option that points into the finished call (header list,
        // error buffer, callback data); live connections stay with the handle.
        curl_easy_reset(h.get());
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
        // else: released here, with its connections
    }

private:
    const std::uint64_t owner_forks_ = fork_generation();
    std::mutex mutex_;
    std::vector<EasyHandle> idle_;
};

// A handle taken from the pool for one transfer, given back however the call ends.
class Lease {
public:
    explicit Lease(HandlePool& pool) : pool_(pool), handle_(pool.take()) {}
    ~Lease() { pool_.give_back(std::move(handle_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_.get(); }

private:
    HandlePool& pool_;
    EasyHandle handle_;
};

struct Transfer {
    CURL* handle = nullptr;
    std::exception_ptr thrown;  // from a callback; rethrown once libcurl is out of the way
    BodyPolicy policy = BodyPolicy::ReadAll;
    StreamSink* sink = nullptr;
    std::string body;
    bool overflow = false;
    bool wrote = false;
    bool sink_stopped = false;
    bool head_told = false;
    bool send_once = false;       // a request that may change state: never resent unanswered
    bool awaiting_reply = false;  // a request went out and no reply line came back yet
    bool resend_refused = false;
    bool head_started = false;    // a line of a reply head arrived
    long current_status = 0;
    std::string current_location;  // the head's first non-empty Location, the one libcurl follows
    long head_done_status = 0;
    bool head_done_has_location = false;
    // Redirects not left to libcurl (see judge_redirect), each ending the transfer:
    std::string downgrade_target;  // from https to plain http: refused
    std::string see_other_target;  // a 303 after a request other than GET: followed by a GET
    long redirects_before_see_other = 0;

    // Ready for another request of the same call, to the same body policy or sink.
    void restart() {
        Transfer fresh;
        fresh.policy = policy;
        fresh.sink = sink;
        *this = std::move(fresh);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    bool final_head_received() const {
        if (head_done_status < 200) return false;
        bool followed_redirect = head_done_status >= 300 && head_done_status < 400 && head_done_has_location;
        return !followed_redirect;
    }
};

// libcurl is C: nothing may be thrown through it. Each callback catches what
// it meets, keeps it in the transfer and aborts the transfer.
template <class Body>
size_t guarded(Transfer* t, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        t->thrown = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

std::string info_text(CURL* handle, CURLINFO info) {
    const char* text = nullptr;
    if (curl_easy_getinfo(handle, info, &text) != CURLE_OK || !text) return {};
    return text;
}

// libcurl follows every 3xx head with a Location. Two of them it is not left
// to: one from https to plain http is refused, so that no body or token goes
// out unencrypted, and a 303 after anything but a GET is followed by a GET
// without a body here, since libcurl would send a PATCH or DELETE again under
// its own name. False ends the transfer, before libcurl follows anything.
bool judge_redirect(Transfer* t) {
    const std::string from = info_text(t->handle, CURLINFO_EFFECTIVE_URL);  // the URL this head answers
    auto target = resolve_location(from, t->current_location);
    if (!target) return true;  // libcurl fails to follow it in the same way
    if (scheme_is(from, "https") && scheme_is(*target, "http")) {
        t->downgrade_target = std::move(*target);
        return false;
    }
    if (t->head_done_status == 303 && info_text(t->handle, CURLINFO_EFFECTIVE_METHOD) != "GET") {
        long followed = 0;
        curl_easy_getinfo(t->handle, CURLINFO_REDIRECT_COUNT, &followed);
        t->redirects_before_see_other = followed;
        t->see_other_target = std::move(*target);
        return false;
    }
    return true;
}

size_t read_header_line(Transfer* t, std::string_view line) {
    t->awaiting_reply = false;
    t->head_started = true;
    if (line.rfind("HTTP/", 0) == 0) {
        auto space = line.find(' ');
        t->current_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        t->current_location.clear();
    } else if (line == "\r\n" || line == "\n") {
        t->head_done_status = t->current_status;
        t->head_done_has_location = !t->current_location.empty();
        if (t->head_done_has_location && t->current_status >= 300 && t->current_status < 400 && !judge_redirect(t))
            return 0;
    } else if (line.size() > 9 && t->current_location.empty() && ascii_lower(line.substr(0, 9)) == "location:") {
        std::string_view value = line.substr(9);
        const auto first = value.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos)
            t->current_location = std::string(value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1));
    }
    return line.size();
}

// libcurl sends a request again on a new connection when a reused one closes
// before any reply byte, also a DELETE or a body-less POST, for which it asks
// for no rewind of a body (so a refusing read callback would not see it). The
// instance may have acted on the first copy, so for anything but a GET (or a
// request marked safe to resend) the second copy is refused here: this runs before each request of a transfer,
// and a request with no reply line since the previous one is that resend. A
// redirect got its reply first, so a 307 or 308 still sends the body on.
int before_request(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->send_once && t->awaiting_reply) {
        t->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->awaiting_reply = true;
    return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, [&] { return read_header_line(t, std::string_view(data, size * count)); });
}

size_t take_body(Transfer* t, char* data, size_t n) {
    t->wrote = true;
    if (t->sink) {
        if (!t->head_told) {
            t->head_told = true;
            if (!t->sink->on_head(static_cast<std::uint16_t>(t->status()))) {
                t->sink_stopped = true;
                return 0;
            }
        }
        if (!t->sink->on_data(std::string_view(data, n))) {
            t->sink_stopped = true;
            return 0;
        }
        return n;
    }
    if (t->policy == BodyPolicy::SkipOnSuccess) {
        long code = t->status();
        if (code >= 200 && code < 300) return n;
    }
    if (t->body.size() + n > kMaxBodyBytes) {
        t->overflow = true;
        return 0;
    }
    std::size_t announced = 0;
    if (t->body.empty()) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<std::uint64_t>(length) <= kMaxBodyBytes)
            announced = static_cast<std::size_t>(length);
    }
    // A large body waits for its place before it takes the memory.
    if (auto* pass = current_body_pass()) pass->body_grew(std::max(t->body.size() + n, announced));
    // Room for an announced length at once: growing by doubling would
    // briefly hold two copies of a large body.
    if (announced > 0) t->body.reserve(announced);
    t->body.append(data, n);
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, [&] { return take_body(t, data, size * count); });
}

// What one process keeps between transfers: idle handles with their
// connections, and the name lookups and TLS sessions they share. Connections,
// TLS sessions and the locks around them belong to the process that opened
// them: a forked child starts over with pools of its own (see PerProcess),
// and the parent's are never cleaned up there: a cleanup would close the
// parent's connections and write a TLS close_notify into its sessions. Their
// memory and the child's copies of their sockets stay until the child exits or execs.
struct ProcessPools {
    ProcessPools() {
        global_init();
        // Shared between the pool's handles (libcurl supports that across
        // threads, under these locks); live connections are not.
        share.reset(curl_share_init());
        if (share) {
            curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &ProcessPools::lock);
            curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &ProcessPools::unlock);
            curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
            curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    ProcessPools(const ProcessPools&) = delete;
    ProcessPools& operator=(const ProcessPools&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ProcessPools*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ProcessPools*>(user)->locks[data].unlock();
    }

    // Destroyed in reverse: the pool's handles leave the share before it goes,
    // and the share's locks outlive both.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    ShareHandle share;
    HandlePool pool;
};

class CurlAgent final : public Agent {
public:
    explicit CurlAgent(const AgentOptions& options) : options_(options) {}
    CurlAgent(const CurlAgent&) = delete;
    CurlAgent& operator=(const CurlAgent&) = delete;

    BasicResult<Reply, TransportError> send(const Request& request, BodyPolicy policy) override {
        Transfer t;
        t.policy = policy;
        auto code = perform(request, t);
        if (!code.ok()) return std::move(code).take_failure();
        return Reply{code.value(), std::move(t.body)};
    }

    BasicResult<std::uint16_t, TransportError> stream(const Request& request, StreamSink& sink) override {
        // A stream lasts as long as its sender goes on: no place is held meanwhile.
        if (auto* pass = current_body_pass()) pass->leave();
        Transfer t;
        t.sink = &sink;
        return perform(request, t);
    }

private:
    BasicResult<std::uint16_t, TransportError> perform(const Request& request, Transfer& t) {
        auto result = perform_one(request, t, kMaxRedirects);
        if (t.see_other_target.empty()) return result;
        // The GET after a 303 is a request of its own: libcurl follows what
        // comes after it, within what is left of the redirect limit.
        const long left = kMaxRedirects - t.redirects_before_see_other - 1;
        if (left < 0)
            return fail(TransportError{TransportError::Stage::Send,
                                       "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"});
        Request get{"GET", t.see_other_target, {}, std::nullopt};
        const bool keep_authorization = same_origin(request.url, get.url);
        for (const auto& h : request.headers) {
            if (strcasecmp(h.name.c_str(), "Content-Type") == 0) continue;  // no body goes along
            if (!keep_authorization && strcasecmp(h.name.c_str(), "Authorization") == 0) continue;
            get.headers.push_back(h);
        }
        t.restart();
        return perform_one(get, t, left);
    }

    BasicResult<std::uint16_t, TransportError> perform_one(const Request& request, Transfer& t, long max_redirects) {
        using Stage = TransportError::Stage;
        for (const auto& h : request.headers) {
            if (has_forbidden_byte(h.name) || has_forbidden_byte(h.value))
                return fail(TransportError{Stage::Send, "refusing to send a header holding CR, LF or NUL: " + h.name});
        }
        if (request.url.find('\0') != std::string::npos)
            return fail(TransportError{Stage::Send, "URL holds a NUL byte"});
        std::size_t head_bytes = request.url.size();
        if (head_bytes > kMaxRequestHeadBytes)
            return fail(TransportError{Stage::Send, "URL is too large to send (" + std::to_string(request.url.size()) + " bytes)"});
        for (const auto& hd : request.headers) {
            head_bytes += hd.name.size() + hd.value.size() + 4;
            if (head_bytes > kMaxRequestHeadBytes)
                return fail(TransportError{Stage::Send, "request header " + hd.name + " is too large to send (" +
                                                            std::to_string(hd.value.size()) + " bytes; the request head " +
                                                            "may hold at most " + std::to_string(kMaxRequestHeadBytes) + ")"});
        }

        // Declared in this order so the handle goes back to the pool (dropping
        // its pointers to them) before the header list and error text go.
        HeaderList headers;
        char error_text[CURL_ERROR_SIZE] = {0};
        ProcessPools& pools = pools_.get();
        Lease lease(pools.pool);
        CURL* h = lease.get();
        if (!h) return fail(TransportError{Stage::Send, "out of memory creating an HTTP handle"});
        t.handle = h;

        bool listed = true;
        for (const auto& hd : request.headers) listed = listed && append(headers, hd.name + ": " + hd.value);
        // curl's own defaults that would change the request: no form content type, no 100-continue wait.
        listed = listed && append(headers, "Expect:");
        bool has_content_type = false;
        for (const auto& hd : request.headers)
            if (strcasecmp(hd.name.c_str(), "Content-Type") == 0) has_content_type = true;
        if (!has_content_type) listed = listed && append(headers, "Content-Type:");
        if (!listed) return fail(TransportError{Stage::Send, "out of memory building the request headers"});

        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        if (pools.share) curl_easy_setopt(h, CURLOPT_SHARE, pools.share.get());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // judge_redirect refuses a step down from https with its own words;
        // this keeps a call that starts on https there whatever happens.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme_is(request.url, "https") ? "https" : "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
        // A proxy's answer to CONNECT is not the reply head; keep it out of the header callback.
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_default_verify_paths);
        if (options_.total_timeout.count() > 0)
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
        if (options_.connect_timeout.count() > 0)
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        t.send_once = request.method != "GET" && !request.safe_to_resend;
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_request);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

        if (request.method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // Only POST turns into GET on a 301, 302 or 303: libcurl would send
            // a PATCH on under its own name but without its body.
            curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        }
        if (request.body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        }

        CURLcode rc = curl_easy_perform(h);
        // What a callback threw leaves the call as it was thrown; the owners
        // above release the handle and the header list on the way out.
        if (t.thrown) std::rethrow_exception(t.thrown);
        long status = t.status();

        if (!t.downgrade_target.empty())
            return fail(TransportError{Stage::Send, "refusing to follow a redirect from https to plain http (" +
                                                        origin_of(t.downgrade_target) + "): the request would go out "
                                                        "unencrypted"});
        if (!t.see_other_target.empty()) return static_cast<std::uint16_t>(status);  // perform() goes on
        if (rc == CURLE_OK) return static_cast<std::uint16_t>(status);
        if (t.sink_stopped) return static_cast<std::uint16_t>(status);
        if (t.overflow)
            return fail(TransportError{Stage::ReadBody, "response body is larger than 10485760 bytes",
                                       static_cast<std::uint16_t>(status)});
        if (t.resend_refused)
            return fail(TransportError{Stage::Send,
                                       "the connection closed before a reply came; the request is not sent again, "
                                       "since the instance may have acted on it"});
        std::string message = error_text[0] ? error_text : curl_easy_strerror(rc);
        // libcurl reports a header line over 100 KiB as running out of memory,
        // and a head over 300 KiB in all with its own words.
        if (t.head_started && !t.final_head_received() && !t.wrote &&
            (rc == CURLE_OUT_OF_MEMORY || message.rfind("Too large response headers", 0) == 0))
            message = rc == CURLE_OUT_OF_MEMORY ? "the reply's header is too large (a header line over 102400 bytes)"
                                                : "the reply's header is too large (" + message + ")";
        if (t.wrote || t.final_head_received())
            return fail(TransportError{Stage::ReadBody, message, static_cast<std::uint16_t>(status)});
        return fail(TransportError{Stage::Send, message, 0});
    }

    AgentOptions options_;
    PerProcess<ProcessPools> pools_;
};

}  // namespace

std::shared_ptr<Agent> make_curl_agent(const AgentOptions& options) { return std::make_shared<CurlAgent>(options); }

}  // namespace elvora::http
