/*
 * Drives the runtimes calls of ElvoraClient against a scripted fake instance and checks the exact
 * requests sent and the errors returned. Each test either scripts a reply with fake().script or
 * seeds records with fake().set_data. It then makes client calls and inspects last_request(),
 * resource_requests() or api_requests() for method, path and body. runtime_json builds the record
 * shape that the client parses. Query order, percent-encoding, body key order, title resolution
 * and status handling are all pinned to literal strings, so a change in wording or ordering fails
 * here.
 */
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

// Builds one runtime record with every field a listing reply carries, with id derived as "id-"
// plus the uuid. Keys in extra overwrite or add to it, so passing {{"paused", true}} changes only
// paused.
json runtime_json(const std::string& uuid, const std::string& title, const std::string& kind, json extra = json::object()) {
    json r = {{"uuid", uuid}, {"id", "id-" + uuid}, {"title", title}, {"kind", kind},
              {"project_uuid", "p1"}, {"environment_uuid", "e1"}, {"created_at", "2026-01-01T00:00:00Z"},
              {"updated_at", "2026-01-02T00:00:00Z"}, {"health", "running"}, {"paused", false}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Fixture holding one client taken from the fake instance; tests reach the fake through fake() and
// the recorded traffic through the base fixture's helpers.
class RuntimesTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        // Taken after the base SetUp has run, so the client belongs to this test's fake instance.
        client_ = fake().client();
    }
    // Scripts the next listing reply.
    void listing(json records) {
        fake().script({{"method", "GET"}, {"path", "/api/v1/runtimes"}, {"json", std::move(records)}});
    }
    std::unique_ptr<ElvoraClient> client_;
};

// Each case scripts an empty listing and checks the query: title, kind, project and environment
// appear in that order, absent filters are left out, and an empty project is still sent as
// project=. Values are percent-encoded, even the hyphen of prod-1 as %2D.
TEST_F(RuntimesTest, ListingQueriesFollowTheFilterOrder) {
    struct Case {
        // Brace-initialised in the order title, project, environment, as the second case shows.
        RuntimeFilters filters;
        // Chooses list_deployments, which sends kind=deployment, over list_workspaces, which sends
        // kind=workspace.
        bool deployment;
        std::string path;
    };
    const std::vector<Case> cases = {
        {{}, false, "/api/v1/runtimes?kind=workspace"},
        {{"Sales", "My Project", "prod-1"}, true,
         "/api/v1/runtimes?title=Sales&kind=deployment&project=My%20Project&environment=prod%2D1"},
        {{std::nullopt, "", std::nullopt}, false, "/api/v1/runtimes?kind=workspace&project="},
    };
    for (const auto& c : cases) {
        // A fresh empty reply is scripted before every call, since each call sends one listing.
        listing(json::array());
        auto r = c.deployment ? client_->list_deployments(c.filters) : client_->list_workspaces(c.filters);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(last_request()["path"], c.path);
    }
    // list_runtimes adds no kind, so an empty filter set leaves the bare path with no query at
    // all.
    listing(json::array());
    ASSERT_TRUE(client_->list_runtimes({}).ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes");
}

// The client asks the server for runtimes by title and kind and goes by the number of records
// returned, not their titles. Zero is an error naming the title, one is taken as the answer, and
// two or more fail with every uuid and title listed as "uuid (title)".
TEST_F(RuntimesTest, TitleResolutionCountsTheServersMatches) {
    listing(json::array());
    auto none = client_->get_workspace("Sales Team", std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "no workspace found with title 'Sales Team'");
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes?title=Sales%20Team&kind=workspace");

    // The record's title is not "Sales", yet it is returned: the server's filter is the only title
    // check.
    listing(json::array({runtime_json("u9", "Other Title", "workspace")}));
    auto one = client_->get_workspace("Sales", std::nullopt);
    ASSERT_TRUE(one.ok()) << one.error().message();
    EXPECT_EQ(one->uuid, "u9");

    // delete_deployment goes through the same lookup and stops on two matches before sending any
    // DELETE.
    listing(json::array({runtime_json("a", "b", "deployment"), runtime_json("c", "d", "deployment")}));
    auto two = client_->delete_deployment("Sales", std::nullopt);
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().message(),
              "multiple deployments found with title 'Sales', use --uuid to specify one: a (b), c (d)");
    // The three requests are the three listings of this test.
    EXPECT_EQ(resource_requests().size(), 3u) << "nothing is deleted after an ambiguous lookup";
}

// With a uuid given, the title is ignored and the runtime is fetched by path with no listing. The
// kind is not checked either, so get_workspace hands back a deployment.
TEST_F(RuntimesTest, GivenUuidSkipsTheLookup) {
    fake().set_data({{"runtimes", json::array({runtime_json("dep-1", "D", "deployment")})}});
    auto r = client_->get_workspace("ignored", std::string("dep-1"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->kind, RuntimeKind::Deployment);
    auto requests = resource_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/api/v1/runtimes/dep-1");
}

// Takes the first present of uuid, workspace title and deployment title. A uuid is returned as
// given with no request, and a workspace title wins over a deployment title. With none of the
// three the call fails before anything is sent.
TEST_F(RuntimesTest, RuntimeTargetPrefersUuidThenWorkspaceThenDeployment) {
    auto by_uuid = client_->resolve_runtime_target(std::string("w"), std::string("d"), std::string("given"));
    ASSERT_TRUE(by_uuid.ok());
    EXPECT_EQ(by_uuid.value(), "given");
    EXPECT_TRUE(resource_requests().empty());

    listing(json::array({runtime_json("w1", "W", "workspace")}));
    auto by_workspace = client_->resolve_runtime_target(std::string("W"), std::string("D"), std::nullopt);
    ASSERT_TRUE(by_workspace.ok());
    EXPECT_EQ(by_workspace.value(), "w1");
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes?title=W&kind=workspace");

    listing(json::array({runtime_json("d1", "D", "deployment")}));
    auto by_deployment = client_->resolve_runtime_target(std::nullopt, std::string("D"), std::nullopt);
    ASSERT_TRUE(by_deployment.ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes?title=D&kind=deployment");

    // Cleared so that the emptiness check below covers only the call with no target.
    fake().clear_requests();
    auto nothing = client_->resolve_runtime_target(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message(), "missing `target` in workspace, deployment, or uuid");
    EXPECT_TRUE(api_requests().empty());
}

// Unset optional fields are absent from the body, numbers stay integers, and keys come out sorted.
// The five create arguments map to title, environment, project, profile_name and
// working_git_branch, while git_branch_base goes on the wire as base_git_branch.
TEST_F(RuntimesTest, CreateBodyListsKeysSortedWithIntegers) {
    RuntimeCreate create = RuntimeCreate::create("WS", "Dev Env", "Proj", "default", "feature");
    create.git_branch_base = "main";
    create.size = "Medium";
    create.storage_size = 50;
    create.enable_automations = true;
    create.auto_snooze_timeout_minutes = 30;
    fake().script({{"method", "POST"}, {"path", "/api/v1/workspaces"}, {"status", 201},
                   {"json", runtime_json("new", "WS", "workspace")}});
    auto r = client_->create_workspace(create);
    ASSERT_TRUE(r.ok()) << r.error().message();
    json sent = last_request();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/api/v1/workspaces");
    EXPECT_EQ(sent["body"],
              R"({"auto_snooze_timeout_minutes":30,"base_git_branch":"main","enable_automations":true,)"
              R"("environment":"Dev Env","profile_name":"default","project":"Proj","size":"Medium",)"
              R"("storage_size":50,"title":"WS","working_git_branch":"feature"})");

    // Only the five create arguments are set here, so the body holds just those five keys.
    fake().script({{"method", "POST"}, {"path", "/api/v1/deployments"}, {"status", 201},
                   {"json", runtime_json("new2", "D", "deployment")}});
    auto minimal = client_->create_deployment(RuntimeCreate::create("D", "Dev Env", "Proj", "default", "main"));
    ASSERT_TRUE(minimal.ok()) << minimal.error().message();
    EXPECT_EQ(last_request()["path"], "/api/v1/deployments");
    EXPECT_EQ(last_request()["body"],
              R"({"environment":"Dev Env","profile_name":"default","project":"Proj","title":"D","working_git_branch":"main"})");
}

// A uuid is percent-encoded as a single path segment, slash and space included, before the :pause
// or :resume suffix. An update with no fields still sends a PATCH.
TEST_F(RuntimesTest, ActionsUseEscapedIdentifiersInTheirPaths) {
    fake().set_data({{"runtimes", json::array({runtime_json("a/b c", "W", "workspace")})}});
    ASSERT_TRUE(client_->pause_workspace("W", std::string("a/b c")).ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes/a%2Fb%20c:pause");
    ASSERT_TRUE(client_->resume_workspace("W", std::string("a/b c")).ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes/a%2Fb%20c:resume");

    // RuntimeUpdate{} sets nothing, so the PATCH body is an empty object.
    auto empty = client_->update_runtime("a/b c", RuntimeUpdate{});
    ASSERT_TRUE(empty.ok()) << empty.error().message();
    EXPECT_EQ(last_request()["method"], "PATCH");
    EXPECT_EQ(last_request()["body"], "{}");

    ASSERT_TRUE(client_->delete_workspace("W", std::nullopt).ok());
    auto sent = resource_requests();
    // The second-to-last request is the title lookup, made just before the DELETE on the uuid it
    // found.
    EXPECT_EQ(sent[sent.size() - 2]["path"], "/api/v1/runtimes?title=W&kind=workspace");
    EXPECT_EQ(sent.back()["method"], "DELETE");
    EXPECT_EQ(sent.back()["path"], "/api/v1/runtimes/a%2Fb%20c");
}

// A 404 reply's detail field becomes the error message, prefixed with the HTTP status.
TEST_F(RuntimesTest, DeleteJudgesTheStatus) {
    fake().script({{"method", "DELETE"}, {"path", "/api/v1/runtimes/x"}, {"status", 404},
                   {"json", {{"detail", "Runtime not found"}}}});
    auto missing = client_->delete_runtime("x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "API error (HTTP 404): Runtime not found");

    // A 2xx body is never read, however large.
    fake().script({{"method", "DELETE"}, {"path", "/api/v1/runtimes/x"}, {"action", "oversize"},
                   {"size", 11 * 1024 * 1024}});
    EXPECT_TRUE(client_->delete_runtime("x").ok());
}

// Pausing or resuming automations is a PATCH of enable_automations alone. By title it costs one
// listing first; by uuid it costs only the PATCH.
TEST_F(RuntimesTest, AutomationsSwitchesSendOneLookupAndOnePatch) {
    fake().set_data({{"runtimes", json::array({runtime_json("d1", "Prod", "deployment")})}});
    auto paused = client_->pause_deployment_automations("Prod", std::nullopt);
    ASSERT_TRUE(paused.ok()) << paused.error().message();
    auto sent = resource_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/api/v1/runtimes?title=Prod&kind=deployment");
    EXPECT_EQ(sent[1]["method"], "PATCH");
    EXPECT_EQ(sent[1]["body"], R"({"enable_automations":false})");

    fake().clear_requests();
    ASSERT_TRUE(client_->resume_deployment_automations("ignored", std::string("d1")).ok());
    sent = resource_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], R"({"enable_automations":true})");
}

// An empty identifier is refused before any request by every call that takes one, so no call
// reaches a path without its uuid. A ".." is sent encoded as %2E%2E, so it stays one segment.
TEST_F(RuntimesTest, EmptyOrDotIdentifiersNeverAddressAnotherResource) {
    fake().clear_requests();
    auto deleted = client_->delete_runtime("");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().message(), "missing `uuid` in request path");
    EXPECT_FALSE(client_->pause_runtime("").ok());
    EXPECT_FALSE(client_->update_runtime("", {}).ok());
    EXPECT_FALSE(client_->get_runtime("").ok());
    EXPECT_FALSE(client_->delete_workspace("ignored", std::string("")).ok());
    EXPECT_TRUE(api_requests().empty()) << "nothing is sent, not even the token exchange";

    // The scripted 404 only gives ".." a reply; what is checked is the path that was sent.
    fake().script({{"method", "GET"}, {"path", "/api/v1/runtimes/%2E%2E"}, {"status", 404}, {"json", {{"detail", "x"}}}});
    auto dots = client_->get_runtime("..");
    ASSERT_FALSE(dots.ok());
    EXPECT_EQ(last_request()["path"], "/api/v1/runtimes/%2E%2E");
}

// One record without a uuid fails the whole listing with a JSON parse error naming method, path
// and missing field, instead of returning the two good records.
TEST_F(RuntimesTest, ListReplyBreakingARecordFailsAsAWhole) {
    listing(json::array({runtime_json("a", "A", "workspace"), runtime_json("b", "B", "workspace"), {{"id", "x"}}}));
    auto r = client_->list_workspaces({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::JsonParseFailed);
    EXPECT_NE(r.error().message().find("GET /api/v1/runtimes?kind=workspace response: missing field `uuid`"),
              std::string::npos)
        << r.error().message();
}

}  // namespace
}  // namespace elvora::testing
