/*
 * Tests how the client from the fake instance looks up environments, projects and profiles. Each
 * case first scripts or stores the fake's answer, then makes one client call, then reads
 * last_request() to see the exact path and query that were sent. The checks cover the errors for
 * no match and for several matches, lists that keep the server's order, and the fixed order of the
 * profile query.
 */
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

class LookupsTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        // Each test gets a new client from the fake, after the base SetUp has run.
        client_ = fake().client();
    }
    std::unique_ptr<ElvoraClient> client_;
};

TEST_F(LookupsTest, EnvironmentAndProjectByTitle) {
    fake().script({{"method", "GET"}, {"path", "/api/v1/environments"}, {"json", json::array()}});
    auto none = client_->get_environment("Dév env-1");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "no environment found with title 'Dév env-1'");
    // The title goes in the query with every byte outside letters and digits percent-encoded, the
    // hyphen and the space included.
    EXPECT_EQ(last_request()["path"], "/api/v1/environments?title=D%C3%A9v%20env%2D1");

    // The fake returns two projects whatever the query, so the lookup fails.
    fake().script({{"method", "GET"}, {"path", "/api/v1/projects"},
                   {"json", json::array({{{"uuid", "p1"}, {"id", "1"}, {"title", "A"}, {"repository_uuid", "r"}},
                                         {{"uuid", "p2"}, {"id", "2"}, {"title", "A "}, {"repository_uuid", "r"}}})}});
    auto two = client_->get_project("a");
    ASSERT_FALSE(two.ok());
    // The error lists each uuid with its title in brackets, in the order received, and keeps the
    // titles as they are, trailing space included.
    EXPECT_EQ(two.error().message(), "multiple projects found with title 'a', use --uuid to specify one: p1 (A), p2 (A )");

    fake().script({{"method", "GET"}, {"path", "/api/v1/projects"},
                   {"json", json::array({{{"uuid", "p1"}, {"id", "1"}, {"title", "Else"}, {"repository_uuid", "r"}}})}});
    // An empty title is still sent, as "title=" with no value. The single result is taken even
    // though its title does not match.
    auto one = client_->get_project("");
    ASSERT_TRUE(one.ok()) << one.error().message();
    EXPECT_EQ(one->title, "Else");
    EXPECT_EQ(last_request()["path"], "/api/v1/projects?title=");
}

TEST_F(LookupsTest, ListsKeepTheServersOrder) {
    // The server lists b before a, so a client that sorted by uuid or id would fail here.
    fake().set_data({{"environments", json::array({{{"uuid", "b"}, {"id", "2"}, {"title", "B"}},
                                                   {{"uuid", "a"}, {"id", "1"}, {"title", "A"}}})}});
    auto envs = client_->list_environments();
    ASSERT_TRUE(envs.ok()) << envs.error().message();
    ASSERT_EQ(envs->size(), 2u);
    EXPECT_EQ((*envs)[0].uuid, "b");
    EXPECT_EQ(last_request()["path"], "/api/v1/environments");

    // An empty list is a success with no items, unlike get_environment, where no match is an
    // error.
    fake().set_data({{"environments", json::array()}});
    auto empty = client_->list_environments();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST_F(LookupsTest, ProfileQueryOrderIsFixed) {
    struct Case {
        std::optional<std::string> runtime, project, branch;
        std::string path;
    };
    // Filters go out in the order runtime_uuid, project, branch. Unset filters are left out, and
    // with none set there is no "?". An empty string is still sent, with no value.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, "/api/v1/profiles"},
        {"r-1", "Proj X", "feat/a", "/api/v1/profiles?runtime_uuid=r%2D1&project=Proj%20X&branch=feat%2Fa"},
        {std::nullopt, "p", "", "/api/v1/profiles?project=p&branch="},
    };
    for (const auto& c : cases) {
        fake().script({{"method", "GET"}, {"path", "/api/v1/profiles"}, {"json", {"default", "large"}}});
        auto r = client_->list_profiles(c.runtime, c.project, c.branch);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r.value(), (std::vector<std::string>{"default", "large"}));
        EXPECT_EQ(last_request()["path"], c.path);
    }
    // A list that holds a non-string fails to decode, so the call reports an error.
    fake().script({{"method", "GET"}, {"path", "/api/v1/profiles"}, {"json", {"a", 1}}});
    EXPECT_FALSE(client_->list_profiles(std::nullopt, std::nullopt, std::nullopt).ok());
}

}  // namespace
}  // namespace elvora::testing
