/*
 * Pins the exact text that formatDuration and sprintf produce, and what wrapError keeps of the
 * error it wraps. The %v verb follows its argument's type, so durations, errors, booleans and
 * doubles each have their own form. Wrapping fills the text like sprintf and also carries the
 * cause and its failure class along.
 */
#include "base/text_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace quelvar {
namespace {

TEST(FormatDuration, PrintsTheCompactForm) {
    // Smaller units stay once a larger one is present, so 60s is 1m0s, while values under a second
    // change unit: 500ms, not 0.5s. The micro sign is two UTF-8 bytes.
    const std::pair<Duration, const char*> cases[] = {
        {0s, "0s"},     {2s, "2s"},          {15s, "15s"},     {60s, "1m0s"},
        {90s, "1m30s"}, {1500ms, "1.5s"},    {500ms, "500ms"}, {3723s, "1h2m3s"},
        {1h, "1h0m0s"}, {2us, "2\xC2\xB5s"}, {7ns, "7ns"},     {-2s, "-2s"},
    };
    for (const auto& [duration, text] : cases) {
        EXPECT_EQ(formatDuration(duration), text) << duration.count();
    }
}

TEST(Sprintf, FillsTheVerbsAsTheFixedTextsExpect) {
    EXPECT_EQ(sprintf("tentativa %d/%d", 2, 3), "tentativa 2/3");
    EXPECT_EQ(sprintf("nao respondeu em %s (%v)", Duration(15s), Error("status 500")),
              "nao respondeu em 15s (status 500)");
    // An empty MaybeError prints as a marker, not as blank text.
    EXPECT_EQ(sprintf("(%v)", MaybeError()), "(<nil>)");
    EXPECT_EQ(sprintf("ws_connected=%v", true), "ws_connected=true");
    EXPECT_EQ(sprintf("last_heartbeat=%q", std::string("")), "last_heartbeat=\"\"");
    EXPECT_EQ(sprintf("%q", std::string("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\x01\"");
    EXPECT_EQ(sprintf("%.0f Mbps / %.0f Mbps", 93.6, 12.4), "94 Mbps / 12 Mbps");
    EXPECT_EQ(sprintf("%.0f|%.0f|%.0f", 0.5, 1.5, 2.5), "0|2|2");  // ties go to even
    EXPECT_EQ(sprintf("100%% %s", "ok"), "100% ok");
    // The largest 32-bit unsigned value would come out as -1 if it passed through a signed 32-bit
    // integer.
    EXPECT_EQ(sprintf("%d", std::uint32_t{4294967295u}), "4294967295");
}

TEST(Sprintf, WritesNumbersFromTheirExactValue) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.25 and 0.125 are exact in binary, so they are true ties and go to the even digit: 0.2 and
    // 0.12. %v turns to an exponent at 0.00001 and 1e21, and it spells NaN and infinities
    // differently from %f.
    const std::pair<std::string, const char*> cases[] = {
        {sprintf("%.20f", 0.1), "0.10000000000000000555"},
        {sprintf("%.2f", 2.675), "2.67"},  // the double lies below the half
        {sprintf("%.1f|%.2f", 0.25, 0.125), "0.2|0.12"},
        {sprintf("%.1f", -0.0), "-0.0"},
        {sprintf("%.0f", 1e21), "1000000000000000000000"},
        {sprintf("%.3f", std::int64_t{-42}), "-42.000"},
        {sprintf("%f|%.2f", std::nan(""), -inf), "nan|-inf"},
        {sprintf("%v|%v", 0.0001, 0.00001), "0.0001|1e-05"},
        {sprintf("%v|%v", 123456.789, 1e21), "123456.789|1e+21"},
        {sprintf("%v|%v|%v", std::nan(""), inf, -inf), "NaN|+Inf|-Inf"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST(Sprintf, WrapKeepsTheCause) {
    const Error cause("access denied");
    const Error wrapped = wrapError("icacls em %s: %w", "C:\\Quelvar", cause);
    EXPECT_EQ(wrapped.text(), "icacls em C:\\Quelvar: access denied");
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->text(), "access denied");
}

// Context added on the way up keeps the class the failing call gave, and a class given on the
// way up stands over the cause's.
TEST(Sprintf, WrapKeepsTheCausesClass) {
    const Error full = Error("write x: disk full").classified(FailureClass::kDiskFull);
    // Two wraps, so the class has to pass through a middle error that was never classified itself.
    const Error twice = wrapError("config: %w", wrapError("salvar: %w", full));
    EXPECT_EQ(twice.kind(), FailureClass::kDiskFull);
    EXPECT_EQ(Error(twice).classified(FailureClass::kBusy).kind(), FailureClass::kBusy);
    EXPECT_EQ(wrapError("a: %w", Error("b")).kind(), FailureClass::kUnclassified);
}

}  // namespace
}  // namespace quelvar
