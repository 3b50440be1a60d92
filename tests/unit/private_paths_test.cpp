// The folders of this user alone: which are refused, and that every use
// stays in the folder that was checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/platform/files.h"
#include "runtime/platform/private_paths.h"

using namespace kel;

namespace {

class PrivateFolders : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char name[] = "/tmp/kel_private_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = std::string(name) + "/";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + name; }
    void make(const std::string& name, mode_t mode) {
        ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0) << name;
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0) << name;
    }
    void put(const std::string& name, const std::string& text, mode_t mode = 0644) {
        FILE* f = std::fopen(path(name).c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        std::fputs(text.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    }
    std::string text_of(const std::string& name) {
        FileBytes bytes;
        return files_read(path(name), bytes) ? std::string(bytes.view()) : "<unreadable>";
    }
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool write_text(const PrivateFolder& folder, const std::string& name, const std::string& text, int* error) {
    return private_write(folder, name, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

}  // namespace

// A folder is refused where another user may write in it, or may rename
// in the folder that holds it; one of the user's loses the bits of others.
TEST_F(PrivateFolders, RefusedWhereOthersMayWriteOrRename) {
    struct Case {
        const char* label;
        mode_t holder;
        mode_t folder;  // 0: missing
        PrivateResult want;
        mode_t after;
    };
    const Case cases[] = {
        {"missing, made", 0755, 0, PrivateResult::Private, 0700},
        {"the user's, open to read", 0755, 0755, PrivateResult::Private, 0700},
        {"the group may write in it", 0755, 0770, PrivateResult::NotPrivate, 0770},
        {"others may write in it", 0755, 0707, PrivateResult::NotPrivate, 0707},
        {"in a folder others may write", 0777, 0700, PrivateResult::NotPrivate, 0700},
        {"in a folder the group may write", 0775, 0700, PrivateResult::NotPrivate, 0700},
        {"in a folder others may write, sticky", 01777, 0700, PrivateResult::Private, 0700},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string holder = std::to_string(n++) + "h";
        make(holder, c.holder);
        if (c.folder) make(holder + "/.kel", c.folder);
        PrivateFolder folder;
        EXPECT_EQ(folder.open(path(holder + "/.kel"), ""), c.want) << c.label;
        EXPECT_EQ(mode_of(path(holder + "/.kel")), c.after) << c.label;
        if (c.want == PrivateResult::NotPrivate) {
            EXPECT_EQ(folder.reached(), path(holder + "/.kel/")) << c.label;
        }
    }
    if (geteuid() != 0) return;  // the cases of another user's folders need root
    make("theirs", 0755);
    ASSERT_EQ(chown(path("theirs").c_str(), 65534, 65534), 0);
    PrivateFolder folder;
    EXPECT_EQ(folder.open(path("theirs/.kel"), ""), PrivateResult::NotPrivate) << "in another user's folder";
    make("mine", 0755);
    make("mine/.kel", 0700);
    ASSERT_EQ(chown(path("mine/.kel").c_str(), 65534, 65534), 0);
    EXPECT_EQ(folder.open(path("mine/.kel"), ""), PrivateResult::NotPrivate) << "another user's";
}

// The folders below the root are made and checked one by one; a link is
// followed only as the user's own, and nothing climbs out with "..".
TEST_F(PrivateFolders, FoldersBelowTheRoot) {
    make("home", 0755);
    PrivateFolder folder;
    ASSERT_EQ(folder.open(path("home/.kel"), "cache/9E/"), PrivateResult::Private);
    EXPECT_EQ(folder.reached(), path("home/.kel/cache/9E/"));
    EXPECT_EQ(mode_of(path("home/.kel/cache")), 0700u);
    EXPECT_EQ(mode_of(path("home/.kel/cache/9E")), 0700u);
    make("home/.kel/open", 0777);
    EXPECT_EQ(folder.open(path("home/.kel"), "open/x"), PrivateResult::NotPrivate);
    EXPECT_EQ(folder.reached(), path("home/.kel/open/"));
    EXPECT_EQ(folder.open(path("home/.kel"), "cache/../.."), PrivateResult::CannotMake);
    put("home/.kel/file", "x");
    EXPECT_EQ(folder.open(path("home/.kel"), "file/"), PrivateResult::CannotMake);
    // The user's link to a private folder elsewhere is followed.
    make("elsewhere", 0700);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("home/.kel/linked").c_str()), 0);
    ASSERT_EQ(folder.open(path("home/.kel"), "linked"), PrivateResult::Private);
    int error = 0;
    EXPECT_TRUE(write_text(folder, "f", "through", &error));
    EXPECT_EQ(text_of("elsewhere/f"), "through");
}

// What was checked is what is used: a folder put under the name after the
// check gets nothing.
TEST_F(PrivateFolders, UsesTheFolderThatWasChecked) {
    make("home", 0755);
    PrivateFolder folder;
    ASSERT_EQ(folder.open(path("home/.kel"), ""), PrivateResult::Private);
    ASSERT_EQ(rename(path("home/.kel").c_str(), path("home/moved").c_str()), 0);
    make("home/.kel", 0777);
    put("home/.kel/settings", "planted");
    int error = 0;
    EXPECT_TRUE(write_text(folder, "settings", "mine", &error));
    EXPECT_EQ(text_of("home/moved/settings"), "mine");
    EXPECT_EQ(text_of("home/.kel/settings"), "planted");
    FileBytes bytes;
    EXPECT_EQ(private_read(folder, "settings", 100, &bytes), RegularRead::Read);
    EXPECT_EQ(std::string(bytes.view()), "mine");
}

// Files: read only when a regular file of the user's within the bound,
// never through a link; written whole, 0600, never through what has the
// name.
TEST_F(PrivateFolders, FilesAreNeverReachedThroughTheirName) {
    make("kel", 0700);
    PrivateFolder folder;
    ASSERT_EQ(folder.open(path("kel"), ""), PrivateResult::Private);
    FileBytes bytes;
    EXPECT_EQ(private_read(folder, "none", 100, &bytes), RegularRead::Missing);
    EXPECT_FALSE(private_exists(folder, "none"));
    put("kel/old", "kept from before", 0644);
    EXPECT_EQ(private_read(folder, "old", 3, &bytes), RegularRead::Refused) << "larger than the bound";
    EXPECT_EQ(private_read(folder, "old", 100, &bytes), RegularRead::Read);
    EXPECT_EQ(mode_of(path("kel/old")), 0600u) << "loses the bits of others once read";

    put("target", "the target");
    ASSERT_EQ(symlink(path("target").c_str(), path("kel/link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("kel/fifo").c_str(), 0600), 0);
    int error = 0;
    for (const char* name : {"link", "fifo"}) {
        FileBytes none;
        EXPECT_EQ(private_read(folder, name, 100, &none), RegularRead::Refused) << name;
        EXPECT_TRUE(private_exists(folder, name)) << name;
        EXPECT_FALSE(write_text(folder, name, "new", &error)) << name;
        EXPECT_EQ(error, EEXIST) << name;
    }
    EXPECT_EQ(text_of("target"), "the target");
    struct stat st;
    EXPECT_TRUE(lstat(path("kel/link").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    // A second name of the file keeps the old bytes: the name is replaced.
    ASSERT_EQ(link(path("kel/old").c_str(), path("other-name").c_str()), 0);
    EXPECT_TRUE(write_text(folder, "old", "new bytes", &error));
    EXPECT_EQ(text_of("kel/old"), "new bytes");
    EXPECT_EQ(text_of("other-name"), "kept from before");
    EXPECT_TRUE(write_text(folder, "made", "fresh", &error));
    EXPECT_EQ(mode_of(path("kel/made")), 0600u);
}
