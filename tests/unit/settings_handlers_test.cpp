/*
 * Exercises the wizard server's POST handlers in memory: each routed test builds a State, hands it
 * to a Server with the shared token, sends requests through callRoutes and then reads the outcome
 * from the State's snapshot. callRoutes checks the status and content type and returns the body.
 * The handlers answer ok even to a body they cannot use, so the snapshot is what tells a stored
 * value from a cleared or untouched one. The saturation test needs no server and calls
 * totalReservedBytes directly.
 */
#include <gtest/gtest.h>

#include "setup/wizard/server.hpp"
#include "support/recording_writer.hpp"

namespace quelvar {
namespace {

const std::string kHandlersToken(64, 'c');

// Sends one request through the route table, without a socket; the answer's body.
std::string callRoutes(Server& server, const std::string& method, const std::string& path,
                       const std::string& body) {
    http::Request request;
    request.method = method;
    request.path = path;
    // The server is not bound: its port is 0, and so is the one a browser would name.
    request.headers.add("Host", "127.0.0.1:0");
    request.headers.add("X-Setup-Token", kHandlersToken);
    // The body is captured by value, so the callback keeps its own copy.
    request.readBody = [body] { return Result<std::string>(body); };
    test::RecordingWriter w;
    server.serveHTTP(request, w);
    // EXPECT, not ASSERT: an ASSERT returns without a value, which does not compile in a function
    // returning a string.
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    return w.body;
}

TEST(SettingsHandlers, NameAndModeStoreWhatDecodesAndClearOtherwise) {
    State state;
    Server server(state, kHandlersToken);
    // The key is in capitals on purpose: it still matches the name field.
    EXPECT_EQ(callRoutes(server, "POST", "/api/set-name", R"({"NAME":"Escritorio <1>"})"),
              "{\"ok\":true}\n");
    callRoutes(server, "POST", "/api/set-mode", R"({"mode":"dedicado","extra":1})");
    EXPECT_EQ(state.snapshot().MachineName, "Escritorio <1>");
    EXPECT_EQ(state.snapshot().Mode, "dedicado");
    // With an empty body the name is cleared, not kept; the wrong type for mode in the next call
    // does the same.
    callRoutes(server, "GET", "/api/set-name", "");
    callRoutes(server, "POST", "/api/set-mode", R"({"mode":5})");
    EXPECT_EQ(state.snapshot().MachineName, "");
    EXPECT_EQ(state.snapshot().Mode, "");
}

TEST(SettingsHandlers, ABodyNestedBeyondReasonIsMalformed) {
    State state;
    // Seeded so that the empty name at the end proves the body cleared it.
    state.setMachineName("Sala");
    Server server(state, kHandlersToken);
    // The brackets balance, so only the depth can make this malformed. A parser recursing once per
    // level could run out of stack here.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(callRoutes(server, "POST", "/api/set-name", deep), "{\"ok\":true}\n");
    EXPECT_EQ(callRoutes(server, "POST", "/api/set-drive", deep), "{\"ok\":true}\n");
    EXPECT_EQ(state.snapshot().MachineName, "");
}

TEST(SettingsHandlers, ReservationTotalsSaturate) {
    constexpr std::int64_t kMax = INT64_MAX;
    constexpr std::int64_t kMin = INT64_MIN;
    // The sum is clamped after each addition: kMax + 1 stays kMax, then -1 gives kMax - 1.
    // Clamping only the final total would give kMax.
    const std::pair<std::vector<DriveConfig>, std::int64_t> cases[] = {
        {{}, 0},
        {{{"C", 5}, {"D", -2}}, 3},
        {{{"C", kMax}, {"D", kMax}}, kMax},
        {{{"C", kMax}, {"D", 1}, {"E", -1}}, kMax - 1},
        {{{"C", kMin}, {"D", -1}}, kMin},
    };
    for (const auto& [drives, total] : cases)
        EXPECT_EQ(totalReservedBytes(drives), total);
}

TEST(SettingsHandlers, DriveReservations) {
    using Drives = std::vector<DriveConfig>;
    struct Case {
        const char* name;
        std::string body;
        // The whole list expected afterwards; a case that expects the seeded list checks that
        // nothing was stored.
        Drives expected;
    };
    const Drives before{{"Z", 9}};
    // Listed drives with zero bytes are dropped, while a single drive keeps zero. Fractions are
    // cut toward zero, so -3.7 gives -3. A list whose entries are all skipped replaces the old one
    // with nothing, but a list with no entries gives way to the single drive.
    const Case cases[] = {
        {"list keeps named drives with bytes",
         R"({"drives":[{"letter":"C","bytes":5e10},{"letter":"","bytes":1},{"letter":"D","bytes":0}]})",
         {{"C", 50000000000}}},
        {"fractions truncate", R"({"drives":[{"letter":"C","bytes":1.9}]})", {{"C", 1}}},
        {"duplicates are kept",
         R"({"drives":[{"letter":"C","bytes":2},{"letter":"C","bytes":3}]})",
         {{"C", 2}, {"C", 3}}},
        {"all skipped stores an empty list", R"({"drives":[{"letter":"","bytes":5}]})", {}},
        {"single drive takes bytes as given", R"({"drive":"D","bytes":0})", {{"D", 0}}},
        {"single drive with a negative size", R"({"drive":"E","bytes":-3.7})", {{"E", -3}}},
        {"list wins over single drive",
         R"({"drives":[{"letter":"C","bytes":2}],"drive":"D","bytes":7})",
         {{"C", 2}}},
        {"empty list falls back on single drive",
         R"({"drives":[],"drive":"D","bytes":7})",
         {{"D", 7}}},
        {"huge sizes stay in range", R"({"drive":"F","bytes":1e30})", {{"F", INT64_MAX}}},
        {"letters that are not one letter are dropped",
         R"({"drives":[{"letter":"C:\\Windows\\x","bytes":5},{"letter":"\\\\host\\share","bytes":5},)"
         R"({"letter":"CD","bytes":5},{"letter":"\u00c7","bytes":5},{"letter":"e","bytes":5}]})",
         {{"e", 5}}},
        {"single drive with a path changes nothing",
         R"({"drive":"C:\\Windows\\qa-planted","bytes":5})", before},
        {"empty object changes nothing", "{}", before},
        {"not JSON changes nothing", "drives", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh State per case keeps one case's reservations out of the next.
        State state;
        state.setDriveConfigs(before);
        Server server(state, kHandlersToken);
        EXPECT_EQ(callRoutes(server, "POST", "/api/set-drive", c.body), "{\"ok\":true}\n");
        EXPECT_EQ(state.snapshot().DriveConfigs, c.expected);
    }
}

}  // namespace
}  // namespace quelvar
