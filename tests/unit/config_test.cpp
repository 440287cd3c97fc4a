/*
 * Checks how a setting is chosen between an explicit value and an environment variable, how the
 * service account key is decoded from base64, and that building a client fails on an undecodable
 * key. EnvTest clears the three ELVORA_ variables before each test and restores them afterwards,
 * so a test can set them freely without leaking into the next one. first_line keeps only the first
 * line of an error message, which drops the hint that a missing-config message carries after a
 * blank line. The key tests share one seed written in the URL-safe and the standard alphabet, and
 * derive their malformed keys from it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/client.hpp"
#include "core/config.hpp"
#include "core/key_decoding.hpp"

namespace elvora {
namespace {

// Sets or clears the three variables for one test and restores them afterwards.
class EnvTest : public ::testing::Test {
protected:
    // Each previous value is kept as an optional, so a variable that was unset is unset again
    // afterwards rather than restored as an empty string.
    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // saved_ was filled in kNames order by SetUp, so index i in both arrays refers to the same
        // variable.
        for (std::size_t i = 0; i < 3; ++i) {
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }
    static constexpr const char* kNames[3] = {"ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY",
                                             "ELVORA_INSTANCE_API_URL"};
    std::vector<std::optional<std::string>> saved_;
};

// When the message has no newline, find returns npos and substr returns the whole message.
std::string first_line(const Error& e) {
    std::string m = e.message();
    return m.substr(0, m.find('\n'));
}

TEST_F(EnvTest, ExplicitValueWinsOverEnvironment) {
    setenv("ELVORA_SERVICE_ACCOUNT_ID", "from-env", 1);
    auto r = resolve_setting("service_account_id", "ELVORA_SERVICE_ACCOUNT_ID", std::string("explicit"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "explicit");
}

// An empty explicit value counts as not given, so the environment variable is used instead.
TEST_F(EnvTest, EmptyExplicitValueFallsBackToEnvironment) {
    setenv("ELVORA_SERVICE_ACCOUNT_ID", "from-env", 1);
    auto r = resolve_setting("service_account_id", "ELVORA_SERVICE_ACCOUNT_ID", std::string(""));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "from-env");
}

// Neither the spaces around the URL nor its trailing slash are removed.
TEST_F(EnvTest, ValuesAreKeptExactly) {
    setenv("ELVORA_INSTANCE_API_URL", "  https://x.example/ ", 1);
    auto r = resolve_setting("instance_api_url", "ELVORA_INSTANCE_API_URL", std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "  https://x.example/ ");
}

TEST_F(EnvTest, MissingSettingNamesFieldVariableAndFlag) {
    struct Case {
        const char* env_value;  // nullptr: unset
    };
    // An unset variable, an empty one and one holding bytes that are not valid UTF-8 must all be
    // reported as missing, given an empty explicit value.
    for (const char* value : {static_cast<const char*>(nullptr), "", "\xff\xfe"}) {
        if (value) setenv("ELVORA_SERVICE_ACCOUNT_ID", value, 1);
        else unsetenv("ELVORA_SERVICE_ACCOUNT_ID");
        auto r = resolve_setting("service_account_id", "ELVORA_SERVICE_ACCOUNT_ID", std::string(""));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ErrorKind::MissingConfig);
        EXPECT_EQ(first_line(r.error()),
                  "service_account_id is required, set ELVORA_SERVICE_ACCOUNT_ID or pass --service-account-id");
    }
}

// Settings are checked in the order id, key, URL, and only the first missing one is reported.
TEST_F(EnvTest, FirstMissingSettingInOrderIsReported) {
    auto none = Config::from_env();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(first_line(none.error()),
              "service_account_id is required, set ELVORA_SERVICE_ACCOUNT_ID or pass --service-account-id");

    setenv("ELVORA_SERVICE_ACCOUNT_ID", "sa", 1);
    auto no_key = Config::from_env();
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(first_line(no_key.error()),
              "service_account_key is required, set ELVORA_SERVICE_ACCOUNT_KEY or pass --service-account-key");

    // The id still comes from the variable set above, the key is passed explicitly, and nothing
    // supplies the URL.
    auto no_url = Config::with_overrides(std::nullopt, std::string("k"), std::nullopt);
    ASSERT_FALSE(no_url.ok());
    EXPECT_EQ(first_line(no_url.error()),
              "instance_api_url is required, set ELVORA_INSTANCE_API_URL or pass --instance-api-url");

    // With an override for every setting except the id, the environment fills the id and the
    // overrides fill the rest.
    auto all = Config::with_overrides(std::nullopt, std::string("k"), std::string("http://h"));
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->service_account_id, "sa");
    EXPECT_EQ(all->service_account_key.view(), "k");
    EXPECT_EQ(all->instance_api_url, "http://h");
}

TEST_F(EnvTest, DebugFormNeverShowsTheKey) {
    auto config = Config::with_overrides(std::string("sa"), std::string("very-secret-key"), std::string("http://h"));
    ASSERT_TRUE(config.ok());
    std::string shown = debug_string(config.value());
    EXPECT_EQ(shown.find("very-secret-key"), std::string::npos);
    EXPECT_NE(shown.find("<redacted>"), std::string::npos);
}

// The same seed in both alphabets: bytes 0xfb 0xff ... force '-'/'_' vs '+'/'/'.
const std::string kUrlSafe = "-_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0";
const std::string kStandard = "+/8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0=";

// The trimmed white space includes non-ASCII characters: U+00A0 and U+3000 around the standard
// form.
TEST(KeyDecoding, AcceptsBothAlphabetsAndTrimsWhiteSpace) {
    auto a = decode_service_account_key(kUrlSafe);
    auto b = decode_service_account_key(kStandard);
    auto c = decode_service_account_key("\t " + kUrlSafe + "\n");
    auto d = decode_service_account_key("\u00a0" + kStandard + "\u3000\r\n");
    for (auto* r : {&a, &b, &c, &d}) {
        ASSERT_TRUE(r->ok()) << r->error().message();
        ASSERT_EQ(r->value().size(), 32u);
    }
    // Both alphabets must give the same 32 bytes.
    EXPECT_EQ(std::memcmp(a->data(), b->data(), 32), 0);
    EXPECT_EQ(a->data()[0], 0xfb);
    EXPECT_EQ(a->data()[1], 0xff);
}

// 43 URL-safe digits carry 258 bits, 256 of which make the seed, so the last 2 bits must be zero.
// Changing the final digit from 0 to 1 sets one of them. Padding is required in the standard form
// and refused in the URL-safe form.
TEST(KeyDecoding, RefusesMalformedKeys) {
    const std::vector<std::string> bad = {
        kStandard.substr(0, 43),               // standard alphabet without its padding
        kUrlSafe + "=",                        // URL-safe with padding
        kUrlSafe.substr(0, 20) + " " + kUrlSafe.substr(20),  // space inside
        "-_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB1",  // non-zero unused bits
        "not base64 at all!",
    };
    for (const auto& key : bad) {
        auto r = decode_service_account_key(key);
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidServiceAccountKeyEncoding) << key;
    }
}

// Bytes outside both alphabets must never count as digits, whatever the
// decoder underneath makes of them: each key below would otherwise be 43 or 44
// "digits" long and decode to a 32-byte seed.
TEST(KeyDecoding, RefusesCharactersOutsideBothAlphabets) {
    const std::vector<std::string> bad = {
        kUrlSafe.substr(0, 10) + "\u00e9" + kUrlSafe.substr(12),    // "é": two bytes in place of two digits
        kStandard.substr(0, 10) + "\u00e9" + kStandard.substr(12),  // the same in the padded form
        kUrlSafe.substr(0, 5) + "\x80" + kUrlSafe.substr(6),        // lone bytes, not UTF-8 at all
        kUrlSafe.substr(0, 5) + "\xff" + kUrlSafe.substr(6),
        kUrlSafe.substr(0, 40) + "\xc3\xa9" + kUrlSafe.substr(42),
        kUrlSafe.substr(0, 5) + "." + kUrlSafe.substr(6),
        kUrlSafe.substr(0, 5) + std::string(1, '\0') + kUrlSafe.substr(6),
        kStandard.substr(0, 43) + "\xbd",  // a byte where the padding belongs
    };
    for (const auto& key : bad) {
        auto r = decode_service_account_key(key);
        ASSERT_FALSE(r.ok()) << ::testing::PrintToString(key);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidServiceAccountKeyEncoding) << ::testing::PrintToString(key);
    }
}

// Keys that decode but not to 32 bytes report the decoded size. For example, 32 digits give 32 × 6
// / 8 = 24 bytes, 86 digits give 516 bits, which is 64 whole bytes, and 86 digits plus "==" make
// 88 characters, which is also 64 bytes.
TEST(KeyDecoding, WrongLengthsReportTheDecodedSize) {
    struct Case {
        std::string key;
        std::size_t got;
    };
    const std::vector<Case> cases = {
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 24},
        {"", 0},
        {std::string(86, 'A'), 64},
        {std::string(88 - 2, 'A') + "==", 64},
    };
    for (const auto& c : cases) {
        auto r = decode_service_account_key(c.key);
        ASSERT_FALSE(r.ok());
        ASSERT_EQ(r.error().kind(), ErrorKind::InvalidServiceAccountKeyLength);
        EXPECT_EQ(r.error().as<errors::InvalidServiceAccountKeyLength>()->got, c.got);
    }
}

// An undecodable key fails at create with the encoding message. A good key builds a client that
// keeps the URL exactly as given, trailing slash included.
TEST(ClientConstruction, BadKeyFailsAndGoodKeyBuildsAClient) {
    Config bad;
    bad.service_account_id = "sa";
    bad.service_account_key = SecretString(std::string("%%%"));
    bad.instance_api_url = "http://127.0.0.1:1";
    auto r = ElvoraClient::create(std::move(bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to decode service account key from base64");

    Config good;
    good.service_account_id = "sa";
    good.service_account_key = SecretString(kUrlSafe);
    good.instance_api_url = "http://127.0.0.1:1/";
    auto c = ElvoraClient::create(std::move(good));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.value()->instance_api_url(), "http://127.0.0.1:1/");
    EXPECT_EQ(c.value()->service_account_id(), "sa");
}

}  // namespace
}  // namespace elvora
