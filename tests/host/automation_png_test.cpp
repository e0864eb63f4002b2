// PNG files: written, then read back with libpng.

#include "automation/PngFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace spawn;
using namespace spawn::automation;

// The width and height differ, so swapped dimensions would show, and alpha is 0xFF throughout
// because the file does not keep it.
TEST(AutomationPng, WrittenPixelsReadBackExactly)
{
    ws::Image image(37, 5);
    // Each channel stays within its 8 bits: x * 7 is at most 252, y * 50 at most 200 and x ^ y
    // below 64. Pixel (36, 4) is 0xFFFCC820, so a swapped channel or a shifted row changes the
    // result.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.row(y)[x]
                = 0xFF000000 | uint32_t(x * 7) << 16 | uint32_t(y * 50) << 8 | uint32_t(x ^ y);
    std::string path
        = ::testing::TempDir() + "/automation_png_test_" + std::to_string(getpid()) + ".png";
    auto written = write_png(path, image);
    ASSERT_TRUE(written) << written.error().message();
    auto back = read_png(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->width, 37);
    EXPECT_EQ(back->height, 5);
    EXPECT_EQ(back->pixels, image.pixels);
    unlink(path.c_str());
}

TEST(AutomationPng, AlphaIsNotWritten)
{
    ws::Image image(2, 1);
    image.row(0)[0] = 0x00112233;
    image.row(0)[1] = 0x80445566;
    std::string path
        = ::testing::TempDir() + "/automation_png_alpha_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(write_png(path, image));
    auto back = read_png(path);
    ASSERT_TRUE(back);
    // Alpha 0x00 and 0x80 both come back as 0xFF, and the colours are not scaled by alpha:
    // 0x80445566 becomes 0xFF445566.
    EXPECT_EQ(back->pixels, (std::vector<uint32_t> { 0xFF112233, 0xFF445566 }));
    unlink(path.c_str());
}

TEST(AutomationPng, FailuresAreReported)
{
    // The system's reason comes with the path.
    struct Case {
        const char* path;
        const char* reason;
    };
    // The cases fail at different points: /dev/full can be opened and refuses the data only when
    // it is written, so checking the open alone would miss it.
    for (const auto& c : std::vector<Case> {
             { "/nonexistent/dir/a.png", "No such file or directory" },
             { "/dev/full", "No space left on device" },
             { "/", "Is a directory" },
         }) {
        auto written = write_png(c.path, ws::Image(64, 64));
        ASSERT_FALSE(written) << c.path;
        std::string error = written.error().message();
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    auto missing = read_png("/nonexistent/b.png");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos)
        << missing.error().message();
    EXPECT_FALSE(write_png(::testing::TempDir() + "/empty.png", ws::Image()));
    std::string not_png
        = ::testing::TempDir() + "/automation_not_a_" + std::to_string(getpid()) + ".png";
    FILE* f = std::fopen(not_png.c_str(), "w");
    std::fputs("plain text, not a picture", f);
    std::fclose(f);
    // The file opens without trouble, so this failure has to come from its content.
    EXPECT_FALSE(read_png(not_png));
    unlink(not_png.c_str());
}
