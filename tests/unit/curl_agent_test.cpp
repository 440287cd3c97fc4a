// The libcurl agent under load and under failing callbacks, against the fake
// instance: many threads on one client, and sinks that throw mid-transfer.

#include <dirent.h>

#include <chrono>
#include <stdexcept>

#include "concurrent_calls.hpp"
#include "core/http.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

class CurlAgentTest : public FakeInstanceTest {};

std::size_t open_descriptors() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

TEST_F(CurlAgentTest, ManyThreadsShareOneClientWithAConnectionEach) {
    check_concurrent_calls(fake(), "plain HTTP", 32, 100);
}

struct SinkFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A sink callback that throws stops the transfer; the exception comes out of
// stream() itself, and nothing of the transfer is left behind.
TEST_F(CurlAgentTest, ExceptionFromASinkCallbackLeavesNothingBehind) {
    auto agent = http::make_curl_agent({"agent-test", std::chrono::seconds(30), {}});
    http::Request request{"GET", fake().url() + "/api/v1/environments", {{"Accept", "application/json"}}, {}};

    enum class Where { Head, FirstData };
    for (Where where : {Where::Head, Where::FirstData}) {
        SCOPED_TRACE(where == Where::Head ? "throwing from on_head" : "throwing from on_data");
        // One transfer first, so the kept connection is already counted below.
        ASSERT_TRUE(agent->send(request, http::BodyPolicy::ReadAll).ok());
        const std::size_t descriptors = open_descriptors();
        for (int i = 0; i < 20; ++i) {
            http::StreamSink sink;
            sink.on_head = [&](std::uint16_t) -> bool {
                if (where == Where::Head) throw SinkFault("head");
                return true;
            };
            sink.on_data = [&](std::string_view) -> bool { throw SinkFault("data"); };
            EXPECT_THROW((void)agent->stream(request, sink), SinkFault);
        }
        // The aborted connections are closed, not kept open on a lost handle.
        EXPECT_LE(open_descriptors(), descriptors + 1);

        auto after = agent->send(request, http::BodyPolicy::ReadAll);
        ASSERT_TRUE(after.ok()) << after.error().message;
        EXPECT_EQ(after->status, 401) << "the agent still works";
    }
}

}  // namespace
}  // namespace elvora::testing
