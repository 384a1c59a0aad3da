// Hook settings between the map of strings Terraform holds and the JSON
// object the server keeps.
#include <gtest/gtest.h>

#include "bitbucket/resources/webhooks/hooks.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace hook_settings_test {

using bitbucket::resources::webhooks::hookSettingsBody;
using bitbucket::resources::webhooks::hookSettingsFromJson;
using nlohmann::json;

TEST(HookSettings, BodyIsOneObjectOfStringsInByteOrder) {
    EXPECT_EQ(hookSettingsBody({}), "{}");
    // Upper case sorts before lower case, "a" before "a.b" before "aa".
    EXPECT_EQ(hookSettingsBody({{"zeta", "1"}, {"aa", "x"}, {"a.b", "true"}, {"B", ""}, {"a", "\"q\"\n"}}),
              R"({"B":"","a":"\"q\"\n","a.b":"true","aa":"x","zeta":"1"})");
}

TEST(HookSettings, AnswerValuesBecomeTheirTexts) {
    json answer = json::parse(R"({
        "text": "as is",
        "empty": "",
        "count": 5,
        "negative": -12,
        "ratio": 1.5,
        "strict": true,
        "off": false,
        "gone": null,
        "list": [1, "two", null, {"b": 2, "a": 1}],
        "nested": {"inner": {"k": "v"}, "n": 0},
        "unicode": "grüße"
    })");
    std::map<std::string, std::string> want = {
        {"text", "as is"},
        {"empty", ""},
        {"count", "5"},
        {"negative", "-12"},
        {"ratio", "1.5"},
        {"strict", "true"},
        {"off", "false"},
        {"list", R"([1,"two",null,{"a":1,"b":2}])"},
        {"nested", R"({"inner":{"k":"v"},"n":0})"},
        {"unicode", "grüße"},
    };
    EXPECT_EQ(hookSettingsFromJson(answer), want);
    EXPECT_TRUE(hookSettingsFromJson(json::object()).empty());
}

// What a configuration holding the texts sends back is the same map again.
TEST(HookSettings, TextsRoundTripThroughTheBody) {
    std::map<std::string, std::string> settings = {{"count", "5"}, {"strict", "true"}, {"name", "x"}};
    EXPECT_EQ(hookSettingsFromJson(json::parse(hookSettingsBody(settings))), settings);
}

}  // namespace hook_settings_test
