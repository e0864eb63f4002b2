// Files whose names the host derives: whatever stands in a name's place, only
// a regular file of this user's is replaced, and nothing is ever written
// through a link or into a file that was there before.

#include "common/DerivedFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string. The comparisons below expect non-empty
// text, so a missing file fails them as well.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed before the function returns, and a
// following call sees the full text.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Bare names of the direct entries. Comparing the whole set also catches a stray temporary file,
// whatever it is called.
std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// A view, not a copy: the string must outlive the span. A literal argument makes a temporary
// string that lasts to the end of the calling statement, which is long enough for a write made in
// that statement.
std::span<const uint8_t> bytes_of(const std::string& text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

// A folder someone else may write, where the host derives a name, and the
// user's own folder that planted links point into.
struct Folders {
    Folders()
    {
        // mkdtemp rewrites the X's in place, so the templates must be writable arrays. If it
        // fails, the member stays empty and made() turns false.
        char shared_template[] = "/tmp/spawn-derived-XXXXXX";
        char home_template[] = "/tmp/spawn-victim-XXXXXX";
        if (mkdtemp(shared_template))
            shared = shared_template;
        if (mkdtemp(home_template))
            home = home_template;
        write_file(victim(), "the user's own file");
    }
    ~Folders()
    {
        // An empty path means that folder was never created. remove_all does not follow symbolic
        // links, so a link planted in the shared folder goes without its target being touched.
        if (!shared.empty())
            fs::remove_all(shared);
        if (!home.empty())
            fs::remove_all(home);
    }
    // A copy would remove the same two folders when it is destroyed, while the first object still
    // uses them.
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    bool made() const { return !shared.empty() && !home.empty(); }
    std::string output() const { return shared + "/out.png"; }
    std::string victim() const { return home + "/precious"; }
    // Nothing creates this name, so a link to it dangles. A write that followed such a link would
    // make the file appear in the home folder.
    std::string absent() const { return home + "/absent"; }

    std::string shared, home;
};

} // namespace

TEST(DerivedFile, OnlyAFileOfThisUsersIsReplaced)
{
    struct Case {
        const char* what;
        std::function<bool(const Folders&)> plant; // false: cannot be set up here
        // The words the error message must use for what it found, spliced into the full text
        // expected below.
        const char* refusal; // nullptr: written
    };
    const std::vector<Case> cases {
        { "a free name", [](const Folders&) { return true; }, nullptr },
        { "a previous run's file",
            [](const Folders& f) {
                write_file(f.output(), "an earlier picture");
                return true;
            },
            nullptr },
        // Its name is replaced; the file it shares its contents with is not touched.
        { "a hard link to the user's file",
            [](const Folders& f) { return link(f.victim().c_str(), f.output().c_str()) == 0; },
            nullptr },
        { "a link to the user's file",
            [](const Folders& f) { return symlink(f.victim().c_str(), f.output().c_str()) == 0; },
            "a symbolic link" },
        { "a dangling link",
            [](const Folders& f) { return symlink(f.absent().c_str(), f.output().c_str()) == 0; },
            "a symbolic link" },
        { "a link to a folder",
            [](const Folders& f) { return symlink(f.home.c_str(), f.output().c_str()) == 0; },
            "a symbolic link" },
        { "a folder", [](const Folders& f) { return mkdir(f.output().c_str(), 0755) == 0; },
            "a folder" },
        { "a pipe", [](const Folders& f) { return mkfifo(f.output().c_str(), 0644) == 0; },
            "something other than a file" },
        { "another user's file",
            [](const Folders& f) {
                // The file is made first and then given away. A process already running as 65534
                // would still own it afterwards, and an unprivileged chown fails; both return
                // false, so the case is skipped.
                write_file(f.output(), "theirs");
                // Only a privileged user can give a file away to another.
                return geteuid() != 65534 && chown(f.output().c_str(), 65534, 65534) == 0;
            },
            "another user's file" },
    };
    const std::string picture = "the new picture";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New folders for each case, so nothing planted earlier is left in place. The destructor
        // also runs on each continue.
        Folders f;
        ASSERT_TRUE(f.made());
        if (!c.plant(f)) {
            std::cout << "not tried here: " << c.what << "\n";
            continue;
        }
        // lstat describes a link itself, not what it points to. A free name leaves `had` false,
        // and then there is no earlier inode to compare.
        struct stat before { };
        bool had = lstat(f.output().c_str(), &before) == 0;
        auto outcome = spawn::write_derived_file(f.output(), bytes_of(picture));
        EXPECT_EQ(read_file(f.victim()), "the user's own file");
        // The dangling link's target would show up here if the write had gone through it. This
        // check and its neighbours hold for written and refused cases alike.
        EXPECT_EQ(names_in(f.home), std::set<std::string> { "precious" });
        EXPECT_EQ(names_in(f.shared), std::set<std::string> { "out.png" }) << "nothing left over";
        struct stat after { };
        ASSERT_EQ(lstat(f.output().c_str(), &after), 0);
        if (!c.refusal) {
            EXPECT_TRUE(outcome) << outcome.error().message();
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(read_file(f.output()), picture);
            // A different inode means the name now points to a new file. This is what leaves the
            // hard-linked file's contents alone, since rewriting in place would change both names.
            if (had)
                EXPECT_NE(after.st_ino, before.st_ino) << "a new file, not the old one rewritten";
            continue;
        }
        if (outcome) {
            ADD_FAILURE() << "written over " << c.what;
            continue;
        }
        EXPECT_EQ(outcome.error().message(),
            "did not write " + f.output() + ": " + c.refusal
                + " is in its place (only a regular file this user owns is replaced)");
        // The same inode and mode, which includes the file type, show that the refused entry was
        // neither removed and remade nor altered.
        EXPECT_EQ(after.st_ino, before.st_ino) << "what was there stays";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST(DerivedFile, AFolderThatCannotTakeTheFileIsReportedWithThePath)
{
    Folders f;
    ASSERT_TRUE(f.made());
    std::string missing = f.shared + "/no-such-folder/out.png";
    auto into_missing = spawn::write_derived_file(missing, bytes_of("x"));
    ASSERT_FALSE(into_missing);
    EXPECT_EQ(
        into_missing.error().message(), "cannot write " + missing + ": No such file or directory");
    // With its trailing slash the path names the folder itself and leaves no file name to create.
    auto into_folder = spawn::write_derived_file(f.shared + "/", bytes_of("x"));
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.error().message(), "cannot write " + f.shared + "/: Is a directory");
    // A name as long as a folder allows: the temporary name still fits.
    std::string longest = f.shared + "/" + std::string(255, 'n');
    EXPECT_TRUE(spawn::write_derived_file(longest, bytes_of("long")));
    EXPECT_EQ(read_file(longest), "long");
    // One entry proves two things: the long write left no temporary file, and the two failed
    // attempts before it left nothing either.
    EXPECT_EQ(names_in(f.shared).size(), 1u);
}
