// Every mode over an installation whose folders a user shaped before the run: the data folder, the
// install folder, a folder of the user's at either place, one holding a file of theirs, or a link
// to a folder of theirs elsewhere. Whatever the mode, nothing behind a link changes, nothing of
// the user's is deleted, and the mode either completes over a folder of its own or stops with its
// reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/operation_record.hpp"
#include "support/pipeline_fixture.hpp"

namespace quelvar {
namespace {

namespace fs = std::filesystem;

std::string contentAt(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FootprintHoldTest : public test::PipelineTest {
  protected:
    enum class Shape { userFolder, userFolderWithAFile, linkElsewhere };
    static const char* nameOf(Shape shape) {
        switch (shape) {
            case Shape::userFolder:
                return "a folder a user made";
            case Shape::userFolderWithAFile:
                return "a user's folder with a file of theirs";
            case Shape::linkElsewhere:
                return "a link to a folder elsewhere";
        }
        return "";
    }
    // Shapes `dir` as a user would before the run; false where links cannot be made here.
    bool shape(const std::string& dir, Shape shape) {
        fs::remove_all(fs::u8path(dir));
        theirs_ = file("theirs-" + platform::leafName(dir));
        fs::create_directories(fs::u8path(theirs_));
        std::ofstream(fs::u8path(platform::childPath(theirs_, "config.json"))) << "their file";
        switch (shape) {
            case Shape::userFolder:
                fs::create_directories(fs::u8path(dir));
                return true;
            case Shape::userFolderWithAFile:
                fs::create_directories(fs::u8path(dir));
                std::ofstream(fs::u8path(platform::childPath(dir, "notas.txt"))) << "theirs";
                return true;
            case Shape::linkElsewhere:
                return test::makeDirectoryLink(theirs_, dir);
        }
        return false;
    }
    void expectTheirsUntouched(const std::string& dir, Shape shape) {
        EXPECT_EQ(contentAt(platform::childPath(theirs_, "config.json")), "their file");
        EXPECT_EQ(test::entriesOf(theirs_), std::vector<std::string>{"config.json"});
        if (shape == Shape::userFolderWithAFile) {
            // Theirs, wherever the folder went (put aside, its entries back in a new one).
            EXPECT_EQ(contentAt(platform::childPath(dir, "notas.txt")), "theirs") << log();
        }
    }
    // An install cut off after it wrote its configuration: the next start undoes it.
    void cutOffInstall() {
        RegistroDeOperacao registro = novaOperacao(RegistroDeOperacao::kInstalacao);
        registro.sessao = "outra";
        registro.processo = {};
        registro.hostID = "h-cut";
        registro.fase = RegistroDeOperacao::kEmCurso;
        ASSERT_TRUE(anotaOperacao(registro));
    }
    std::string theirs_;
};

TEST_F(FootprintHoldTest, NoModeChangesWhatAUserPutAtTheInstallationsPlaces) {
    enum class Mode { uninstall, recovery, install };
    for (const Mode mode : {Mode::uninstall, Mode::recovery, Mode::install}) {
        for (const bool dataFolder : {true, false}) {
            for (const Shape how :
                 {Shape::userFolder, Shape::userFolderWithAFile, Shape::linkElsewhere}) {
                const std::string dir = dataFolder ? layout().dataDir : layout().quelvarDir;
                SCOPED_TRACE(std::string(mode == Mode::uninstall  ? "uninstall"
                                         : mode == Mode::recovery ? "recovery"
                                                                  : "install") +
                             (dataFolder ? ", data folder: " : ", install folder: ") + nameOf(how));
                if (!shape(dir, how))
                    continue;  // no links here
                switch (mode) {
                    case Mode::uninstall: {
                        const auto stream = run("/api/uninstall");
                        ASSERT_FALSE(stream.empty());
                        break;
                    }
                    case Mode::recovery:
                        cutOffInstall();
                        (void)tomaTravaDaMaquina();
                        break;
                    case Mode::install: {
                        login();
                        const auto stream = run("/api/install");
                        ASSERT_FALSE(stream.empty());
                        break;
                    }
                }
                expectTheirsUntouched(dir, how);
                (void)encerraOperacao();
            }
        }
    }
}

}  // namespace
}  // namespace quelvar
