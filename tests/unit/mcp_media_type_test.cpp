/*
 * Tests two checks. accepts decides from an Accept header whether one media type is admitted,
 * letting the most specific matching range decide and treating a zero q as refusal. is_media_type
 * checks that a Content-Type names a given type, ignoring case, surrounding space and parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/media_type.hpp"

namespace elvora::mcp {
namespace {

TEST(MediaType, AcceptAdmitsByTheMostSpecificRangeAndRefusesAZeroWeight) {
    struct Case {
        std::string accept;
        bool json;
        bool events;
    };
    const std::vector<Case> cases = {
        {"application/json, text/event-stream", true, true},
        {"Application/JSON ;charset=utf-8,\ttext/*", true, true},
        {"*/*", true, true},
        {"", false, false},
        {"application/jsonx, text/event-streams", false, false},
        // A zero weight refuses; any other admits.
        {"application/json;q=0, text/event-stream;q=0.001", false, true},
        {"application/json; Q=0.000, text/event-stream;q=0.0000", false, true},
        // The most specific range decides, whatever the order.
        {"*/*, application/json;q=0", false, true},
        {"application/json, */*;q=0", true, false},
        {"text/*;q=0, text/event-stream, application/*", true, true},
        // Commas and semicolons inside quoted values separate nothing.
        {"text/html;p=\"a, application/json\", text/event-stream", false, true},
        {"text/html;p=\"x\\\", application/json\"", false, false},
        {"application/json;p=\"q=0;\";q=1, text/event-stream", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accepts(c.accept, "application/json"), c.json) << c.accept;
        EXPECT_EQ(accepts(c.accept, "text/event-stream"), c.events) << c.accept;
    }
}

TEST(MediaType, ContentTypeNamesTheTypeBeforeItsParameters) {
    // A trailing ";" with no parameter still names the type. A space after the slash, a list of
    // types, or another subtype does not.
    for (std::string type : {"application/json", " Application/JSON ; charset=UTF-8", "application/json;"})
        EXPECT_TRUE(is_media_type(type, "application/json")) << type;
    for (std::string type : {"application/jsonp", "text/json", "application/json, text/plain", "", "application/ json"})
        EXPECT_FALSE(is_media_type(type, "application/json")) << type;
}

}  // namespace
}  // namespace elvora::mcp
