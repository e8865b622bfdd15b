// The program's own file: what the setup copy is made from must be the file this process runs,
// whatever a user has put under its name since it started.
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/program.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

TEST(OwnImage, IsTheRunningProgramsBytes) {
    const auto self = platform::executablePath();
    ASSERT_TRUE(self.has_value());
    const auto image = platform::ownImage();
    ASSERT_TRUE(image.has_value()) << image.error().text();
    EXPECT_EQ(image->path, *self);
    EXPECT_FALSE(image->bytes.empty());
    EXPECT_TRUE(image->bytes == test::slurp(*self));
    EXPECT_TRUE(platform::provesRunningImage(*self).has_value());
}

// Only the very file the process runs passes the proof: a byte-for-byte copy of it is another
// file (a user could have made one and put it under the program's name), and so is any other
// program or a file that is no program at all.
TEST(OwnImage, AnyOtherFileIsRefused) {
    test::TempDir dir;
    const auto self = platform::executablePath();
    ASSERT_TRUE(self.has_value());
    const std::string copy = dir.file("QuelvarSetup.exe");
    ASSERT_TRUE(test::writeFile(copy, test::slurp(*self)).has_value());
    const std::string text = dir.file("not-a-program.exe");
    ASSERT_TRUE(test::writeFile(text, "MZ but nothing more").has_value());
    for (const std::string& other : {copy, test::testChildPath(), text}) {
        SCOPED_TRACE(other);
        const Status proof = platform::provesRunningImage(other);
        ASSERT_FALSE(proof.has_value());
        EXPECT_TRUE(proof.error().text().starts_with(other)) << proof.error().text();
    }
}

}  // namespace
}  // namespace quelvar
