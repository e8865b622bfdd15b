#include "setup/wizard/progress.hpp"

#include <gtest/gtest.h>

#include "setup/layout/layout.hpp"
#include "support/log_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

class ProgressTest : public testing::Test {
  protected:
    void SetUp() override {
        // A backslash in the name, to see it doubled in the report (on Windows it is the
        // separator of a subdirectory).
        logFile_ = dir_.path() + test::separator() + "logs\\setup.log";
        layout().setupLogPath = logFile_;
        ASSERT_TRUE(test::daPastaAoLog());
        layout().apiBase = "https://api.example";
    }

    test::ScopedLayout keptLayout_;
    test::TempDir dir_;
    std::string logFile_;
    test::RecordingWriter w;
};

TEST_F(ProgressTest, EachMessageIsOneFlushedEvent) {
    openProgressStream(w);
    sseWrite(w, "COMPLETE");
    // A line break inside a message would end the data field early, so CR LF and a lone LF each
    // become one space.
    sseWrite(w, "erro do sistema:\r\nlinha dois\nlinha tres");
    EXPECT_EQ(w.header().get("Content-Type"), "text/event-stream");
    EXPECT_EQ(w.header().get("Cache-Control"), "no-cache");
    EXPECT_EQ(w.body, "data: COMPLETE\n\ndata: erro do sistema: linha dois linha tres\n\n");
    // Each entry is the body length at a flush: "data: " is 6 bytes, COMPLETE 8 and the blank
    // line's breaks 2, which makes 16. The second flush comes after the whole body.
    EXPECT_EQ(w.flushedAt, (std::vector<std::size_t>{16, w.body.size()}));
    const std::string log = test::slurp(logFile_);
    EXPECT_NE(log.find("  [wizard] COMPLETE\n"), std::string::npos);
    EXPECT_NE(log.find("  [wizard] erro do sistema: linha dois linha tres\n"), std::string::npos);
}

TEST_F(ProgressTest, FailureReportIsTwoEventsWithOrderedHtmlSafeJson) {
    sendFailure(w, "Falha <ao> baixar & sair", "detalhe \"x\" C:\\a");
    std::string loggedPath;  // the log path as JSON writes it: every backslash doubled
    for (const char c : logFile_)
        loggedPath += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(w.body,
              "data: ERRO: Falha <ao> baixar & sair\n\n"
              "data: FAILED:{\"detail\":\"detalhe \\\"x\\\" C:\\\\a\","
              "\"log\":\"" +
                  loggedPath +
                  "\","
                  "\"reason\":\"Falha \\u003cao\\u003e baixar \\u0026 sair\","
                  "\"repair_url\":\"https://api.example/reparo\"}\n\n");
    EXPECT_NE(loggedPath.find("logs\\\\setup.log"), std::string::npos);
}

TEST_F(ProgressTest, FailureLeavesThreeLogLines) {
    sendFailure(w, "Falha na autenticacao", "status 401");
    const std::string log = test::slurp(logFile_);
    const auto failure = log.find("[FALHA] Falha na autenticacao | status 401\n");
    const auto erro = log.find("[wizard] ERRO: Falha na autenticacao\n");
    const auto failed = log.find("[wizard] FAILED:{\"detail\":\"status 401\"");
    // These must stop the test: npos is the largest value, so a missing last line would pass the
    // order checks below.
    ASSERT_NE(failure, std::string::npos);
    ASSERT_NE(erro, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(failure, erro);
    EXPECT_LT(erro, failed);
}

TEST_F(ProgressTest, APageThatHasGoneAwayChangesNothing) {
    // The writer now acts as a closed connection; the message must still reach the log.
    w.broken = true;
    sseWrite(w, "Baixando binarios...");
    EXPECT_NE(test::slurp(logFile_).find("[wizard] Baixando binarios..."), std::string::npos);
}

}  // namespace
}  // namespace quelvar
