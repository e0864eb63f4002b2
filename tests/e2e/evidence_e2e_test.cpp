// A failing end-to-end test keeps what it saw: the test runs this very
// program again on two hidden tests, one that fails on purpose and one that
// passes, and looks at what each left behind.

#include "SystemUnderTest.h"
#include "automation/PngFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using e2e::SystemUnderTest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two tests that exist only when the test below runs this program again
// (SPAWN_EVIDENCE_PROBE set), so neither the test list nor ctest sees them.
void fails_on_purpose()
{
    SystemUnderTest system({ "/bin/Shellwin" });
    system.wait_for_console("Shellwin\\(1\\) started");
    system.wait_idle();
    std::string shot = system.temporary_path("window.png");
    system.execute("screenshot", { { "path", shot }, { "pointer", false } });
    // Shellwin's screen is not Spawnbar's picture.
    system.expect_matches_reference(shot, "spawnbar.png");
}

void passes()
{
    SystemUnderTest system({ "/tests/window_client" });
    EXPECT_FALSE(system.execute("list-windows").empty());
}

class Probe : public ::testing::Test {
public:
    explicit Probe(void (*body)())
        : m_body(body)
    {
    }
    void TestBody() override { m_body(); }

private:
    void (*m_body)();
};

[[maybe_unused]] const bool registered = [] {
    if (!std::getenv("SPAWN_EVIDENCE_PROBE"))
        return false;
    for (auto [name, body] :
        { std::pair { "FailsOnPurpose", &fails_on_purpose }, std::pair { "Passes", &passes } })
        ::testing::RegisterTest("EvidenceProbe", name, nullptr, nullptr, __FILE__, __LINE__,
            [run = body]() -> ::testing::Test* { return new Probe(run); });
    return true;
}();

} // namespace

TEST(Evidence, AFailingTestKeepsConsoleOutputTraceAndPicturesAndSaysWhere)
{
    char folder[] = "/tmp/spawn-evidence-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string evidence = folder;
    std::string log = evidence + "/run.log";

    // A copy of this test program, which dies with it, and its system with it.
    pid_t child = test::fork_in_own_group();
    if (child == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        setenv("SPAWN_TEST_EVIDENCE", evidence.c_str(), 1);
        setenv("SPAWN_EVIDENCE_PROBE", "1", 1);
        execl("/proc/self/exe", "e2e_tests", "--gtest_filter=EvidenceProbe.*", nullptr);
        _exit(127);
    }
    int status = test::ChildGroup(child).wait();
    std::string output = slurp(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;

    std::string kept = evidence + "/EvidenceProbe.FailsOnPurpose";
    EXPECT_NE(output.find("evidence of this failure kept in " + kept + ":"), std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(evidence + "/EvidenceProbe.Passes"));

    EXPECT_NE(slurp(kept + "/console.txt").find("Shellwin(1) started"), std::string::npos)
        << slurp(kept + "/console.txt");
    EXPECT_TRUE(fs::exists(kept + "/output.txt"));
    EXPECT_NE(slurp(kept + "/trace.txt").find("[1] "), std::string::npos);
    struct Picture {
        const char* file;
        int width, height;
    };
    auto reference = spawn::automation::read_png(SystemUnderTest::reference_path("spawnbar.png"));
    ASSERT_TRUE(reference);
    for (Picture picture :
        { Picture { "window.png", 1024, 768 }, Picture { "last-screen.png", 1024, 768 },
            Picture { "spawnbar-reference.png", reference->width, reference->height },
            Picture { "spawnbar-difference.png", reference->width, reference->height } }) {
        auto image = spawn::automation::read_png(kept + "/" + picture.file);
        ASSERT_TRUE(image) << picture.file << " was not kept";
        EXPECT_EQ(image->width, picture.width) << picture.file;
        EXPECT_EQ(image->height, picture.height) << picture.file;
    }
    fs::remove_all(evidence);
}
