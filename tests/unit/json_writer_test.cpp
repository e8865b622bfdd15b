#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quelvar::json {
namespace {

TEST(JsonWriter, EscapesStringsTheHtmlSafeWay) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"line\nfeed\ttab\rcr", R"("line\nfeed\ttab\rcr")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"ok \xC3\xA7\xC3\xA3o", "\"ok \xC3\xA7\xC3\xA3o\""},  // valid UTF-8 stays as it is
        {"bad \xFF byte", R"("bad \ufffd byte")"},
        {"cut \xC3", R"("cut \ufffd")"},
        {"C:\\ProgramData\\Quelvar\\setup.log", R"("C:\\ProgramData\\Quelvar\\setup.log")"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(quoteString(text), expected) << text;
}

TEST(JsonWriter, WritesNumbersInTheirShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {16.0, "16"},
        {250.0, "250"},
        {93.75, "93.75"},
        {0.1, "0.1"},
        {465.8, "465.8"},
        {-3.5, "-3.5"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {1e21, "1e+21"},
        {123456789012.0, "123456789012"},
        {0.0, "0"},
        {1e20, "100000000000000000000"},
        {-0.0, "-0"},
        {0.3, "0.3"},
        {5e-324, "5e-324"},
        {1e23, "1e+23"},  // the double is 99999999999999991611392
        {9.999999999999999e20, "999999999999999868928"},
        // A whole number shows its exact value, not its shortest digits padded with zeros.
        {std::ldexp(1.0, 60), "1152921504606846976"},
        // At a power of two the nearest decimal of a length may not read back while the next
        // one up does.
        {std::ldexp(1.0, 976), "6.386688990511104e+293"},
        // Next to a power of two, where a reader that rounds to the wrong neighbour would find
        // sixteen digits enough for the power itself.
        {std::ldexp(1.0, -792), "3.8392238435728152e-239"},
        {std::nextafter(std::ldexp(1.0, -792), 0.0), "3.839223843572815e-239"},
    };
    for (const auto& [number, expected] : cases)
        EXPECT_EQ(formatNumber(number), expected);
    EXPECT_EQ(formatNumber(std::nan("")), "null");
}

TEST(JsonWriter, KeepsMemberOrderOrSortsMaps) {
    Object record;
    record.add("z", 1).add("a", true).add("m", nullptr);
    EXPECT_EQ(writeCompact(record), R"({"z":1,"a":true,"m":null})");
    record.sortByName();
    EXPECT_EQ(writeCompact(record), R"({"a":true,"m":null,"z":1})");
    EXPECT_EQ(writeCompact(Array{}), "[]");
    EXPECT_EQ(writeCompact(Value()), "null");
    EXPECT_EQ(writeCompact(Object{}), "{}");
}

TEST(JsonWriter, IndentsEveryMemberOnItsOwnLine) {
    Object config;
    config.add("host_id", "h1")
        .add("drive_configs",
             Array{Object().add("letter", "C").add("reserved_bytes", std::int64_t{50000000000}),
                   Object().add("letter", "D").add("reserved_bytes", std::int64_t{1})})
        .add("agent_version", "2.0.9");
    EXPECT_EQ(writeIndented(config),
              "{\n"
              "  \"host_id\": \"h1\",\n"
              "  \"drive_configs\": [\n"
              "    {\n"
              "      \"letter\": \"C\",\n"
              "      \"reserved_bytes\": 50000000000\n"
              "    },\n"
              "    {\n"
              "      \"letter\": \"D\",\n"
              "      \"reserved_bytes\": 1\n"
              "    }\n"
              "  ],\n"
              "  \"agent_version\": \"2.0.9\"\n"
              "}");
}

}  // namespace
}  // namespace quelvar::json
