/*
 * Drives the client's flow calls against the shared fake instance and checks both what each call
 * returns and the exact requests it sent. Each test seeds a single runtime through runtime(),
 * which replaces the instance's data. It then calls run_flow, list_flow_runs, get_flow_run or
 * list_flows and reads back the recorded traffic with the base fixture's helpers. The table-driven
 * tests reseed the runtime and clear the recorded requests inside their loop, so each case is
 * judged only on its own traffic.
 */
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

// The base SetUp resets the instance before the client is built, so every test starts with sample
// data and a client made against it.
class FlowsTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        client_ = fake().client();
    }
    // Replaces all instance data with one runtime rt-1 owning the flows "daily load" and "a/b". A
    // null health leaves the health key out entirely, which is what produces the "no health
    // status" case in HealthGate.
    void runtime(json health, bool paused) {
        json r = {{"uuid", "rt-1"}, {"id", "1"}, {"title", "W"}, {"kind", "workspace"}, {"project_uuid", "p"},
                  {"environment_uuid", "e"}, {"created_at", "c"}, {"updated_at", "u"}, {"paused", paused}};
        if (!health.is_null()) r["health"] = health;
        fake().set_data({{"runtimes", json::array({r})}, {"flows", {{"rt-1", {"daily load", "a/b"}}}}});
    }
    std::unique_ptr<ElvoraClient> client_;
};

// Only the exact lowercase "running" passes the gate. A paused runtime goes through when resume is
// asked, adding one resume POST between the runtime GET and the run POST. Every other health value
// stops the run after the GET, and odd values are quoted back in the message.
TEST_F(FlowsTest, HealthGate) {
    struct Case {
        json health;
        bool paused;
        bool resume;
        std::string error;            // "" for a submitted run
        std::vector<std::string> methods;  // resource requests sent, in order
    };
    // The methods list holds resource requests only, so the authentication calls never appear in
    // it. The runtime GET always comes first.
    const std::vector<Case> cases = {
        {"running", false, false, "", {"GET", "POST"}},
        {"running", false, true, "", {"GET", "POST"}},
        {"error", true, true, "", {"GET", "POST", "POST"}},
        {"error", true, false,
         "workspace/deployment is paused, use --resume (CLI) or resume=True (SDK) to resume before running", {"GET"}},
        {"starting", false, false, "workspace/deployment is starting, not yet ready to accept flow runs", {"GET"}},
        {"error", false, true, "workspace/deployment is in error state and cannot run flows", {"GET"}},
        {"Running", false, false, "workspace/deployment health is 'Running', expected 'running'", {"GET"}},
        {" running", false, false, "workspace/deployment health is ' running', expected 'running'", {"GET"}},
        {"", false, false, "workspace/deployment health is '', expected 'running'", {"GET"}},
        {nullptr, false, false, "workspace/deployment has no health status, it may be initializing", {"GET"}},
    };
    for (const auto& c : cases) {
        runtime(c.health, c.paused);
        // Drops the previous case's requests so that methods reflects this case alone.
        fake().clear_requests();
        auto r = client_->run_flow("rt-1", "daily load", std::nullopt, c.resume);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.error);
        }
        std::vector<std::string> methods;
        for (auto& req : resource_requests()) methods.push_back(req["method"]);
        EXPECT_EQ(methods, c.methods) << c.health;
    }
}

// The scripted resume reply says "starting", which would fail the gate on its own. The run is
// still submitted, so the health that resume returns is not checked a second time.
TEST_F(FlowsTest, ResumeThenSubmitEvenIfStarting) {
    runtime("error", true);
    fake().script({{"method", "POST"}, {"path", "/api/v1/runtimes/rt-1:resume"},
                   {"json", {{"uuid", "rt-1"}, {"id", "1"}, {"title", "W"}, {"kind", "workspace"},
                             {"project_uuid", "p"}, {"environment_uuid", "e"}, {"created_at", "c"},
                             {"updated_at", "u"}, {"health", "starting"}}}});
    auto r = client_->run_flow("rt-1", "daily load", std::nullopt, true);
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto sent = resource_requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1]["path"], "/api/v1/runtimes/rt-1:resume");
    // The space in the flow name is sent percent-encoded as %20.
    EXPECT_EQ(sent[2]["path"], "/api/v1/runtimes/rt-1/flows/daily%20load:run");
}

// A missing spec sends neither a body nor a Content-Type. A present spec, even JSON null, is
// wrapped as {"spec": ...}. Object keys arrive sorted: the third case's z,a becomes a,z and y,b
// becomes b,y.
TEST_F(FlowsTest, SpecBodies) {
    struct Case {
        std::optional<Json> spec;
        json body;  // null: no body
    };
    const std::vector<Case> cases = {
        {std::nullopt, nullptr},
        {Json(nullptr), R"({"spec":null})"},
        {Json::parse(R"({"z":1,"a":{"y":true,"b":[3]}})"), R"({"spec":{"a":{"b":[3],"y":true},"z":1}})"},
        {Json::array({1, "x"}), R"({"spec":[1,"x"]})"},
    };
    for (const auto& c : cases) {
        runtime("running", false);
        auto r = client_->run_flow("rt-1", "a/b", c.spec, false);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->event_type, "flow_run_requested");
        json sent = last_request();
        // The slash in "a/b" is encoded as %2F, so the flow name stays a single path segment.
        EXPECT_EQ(sent["path"], "/api/v1/runtimes/rt-1/flows/a%2Fb:run");
        if (c.body.is_null()) {
            // Either a null or an empty-string body counts as no body here.
            EXPECT_TRUE(sent["body"].is_null() || sent["body"] == "");
            EXPECT_EQ(header(sent, "Content-Type"), "<absent>");
        } else {
            EXPECT_EQ(sent["body"], c.body);
            EXPECT_EQ(header(sent, "Content-Type"), "application/json");
        }
    }
}

TEST_F(FlowsTest, FlowRunQueries) {
    runtime("running", false);
    FlowRunFilters filters;
    filters.limit = 10;
    filters.status = "running";
    auto listed = client_->list_flow_runs("rt-1", filters);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    // The hyphen in rt-1 is encoded as %2D. Filters left unset are omitted, so only status and
    // limit follow runtime_uuid.
    EXPECT_EQ(last_request()["path"], "/api/v1/flow-runs?runtime_uuid=rt%2D1&status=running&limit=10");

    // With every field set, the order is runtime_uuid, status, flow, since, until, offset, limit.
    // The empty until and the zero offset are still sent, unlike the unset fields of the first
    // query.
    FlowRunFilters all{"s", "f", "2026-01-01T00:00:00Z", "", 0, 5};
    // A reply with an empty items list comes back with truncated false.
    fake().script({{"method", "GET"}, {"path", "/api/v1/flow-runs"}, {"json", {{"items", json::array()}}}});
    auto everything = client_->list_flow_runs("rt-1", all);
    ASSERT_TRUE(everything.ok()) << everything.error().message();
    EXPECT_FALSE(everything->truncated);
    EXPECT_EQ(last_request()["path"],
              "/api/v1/flow-runs?runtime_uuid=rt%2D1&status=s&flow=f&since=2026%2D01%2D01T00%3A00%3A00Z&until=&offset=0&limit=5");

    // Default filters send the runtime and nothing else.
    ASSERT_TRUE(client_->list_flow_runs("rt-1", {}).ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/flow-runs?runtime_uuid=rt%2D1");

    // The scripted error object lists b before a, and the output form prints the keys sorted.
    fake().script({{"method", "GET"}, {"path", "/api/v1/flow-runs/run%201"},
                   {"json", {{"name", "run 1"}, {"flow", "f"}, {"build_uuid", "b"}, {"runtime_uuid", "rt-1"},
                             {"status", "failed"}, {"created_at", "c"}, {"error", {{"b", 1}, {"a", "x"}}}}}});
    auto run = client_->get_flow_run("rt-1", "run 1");
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(last_request()["path"], "/api/v1/flow-runs/run%201?runtime_uuid=rt%2D1");
    EXPECT_EQ(to_output(run.value())["error"].dump(), R"({"a":"x","b":1})");

    // Returns the two flows that runtime() seeded, in seeded order, through the runtime's own
    // flows path.
    auto flows = client_->list_flows("rt-1");
    ASSERT_TRUE(flows.ok()) << flows.error().message();
    ASSERT_EQ(flows->size(), 2u);
    EXPECT_EQ((*flows)[0].name, "daily load");
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes/rt-1/flows");
}

}  // namespace
}  // namespace elvora::testing
