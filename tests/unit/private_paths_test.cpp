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

bool write_text(const PrivateFolder& folder, const std::string& name, const std::string& text,
                PrivateRefusal* why = nullptr) {
    PrivateRefusal ignored;
    return private_write(folder, name, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         why ? why : &ignored);
}

RegularRead read_text(const PrivateFolder& folder, const std::string& name, size_t max, std::string* text,
                      PrivateRefusal* why = nullptr) {
    FileBytes bytes;
    PrivateRefusal ignored;
    RegularRead found = private_read(folder, name, max, &bytes, why ? why : &ignored);
    *text = std::string(bytes.view());
    return found;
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
        bool holder_at_fault;  // the refusal names the folder that holds it
    };
    const Case cases[] = {
        {"missing, made", 0755, 0, PrivateResult::Private, 0700, false},
        {"the user's, open to read", 0755, 0755, PrivateResult::Private, 0700, false},
        {"the group may write in it", 0755, 0770, PrivateResult::NotPrivate, 0770, false},
        {"others may write in it", 0755, 0707, PrivateResult::NotPrivate, 0707, false},
        {"in a folder others may write", 0777, 0700, PrivateResult::NotPrivate, 0700, true},
        {"in a folder the group may write", 0775, 0700, PrivateResult::NotPrivate, 0700, true},
        {"in a folder others may write, sticky", 01777, 0700, PrivateResult::Private, 0700, false},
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
            EXPECT_EQ(folder.reached(), path(holder + (c.holder_at_fault ? "/" : "/.kel/"))) << c.label;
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
    EXPECT_EQ(folder.open(path("home/.kel"), "file/"), PrivateResult::CannotOpen);
    EXPECT_EQ(folder.error(), ENOTDIR);
    EXPECT_EQ(folder.open(path("home/.kel/file/below"), ""), PrivateResult::CannotOpen) << "a file on the way";
    EXPECT_EQ(folder.reached(), path("home/.kel/file/"));
    // The user's link to a private folder elsewhere is followed.
    make("elsewhere", 0700);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("home/.kel/linked").c_str()), 0);
    ASSERT_EQ(folder.open(path("home/.kel"), "linked"), PrivateResult::Private);
    EXPECT_TRUE(write_text(folder, "f", "through"));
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
    EXPECT_TRUE(write_text(folder, "settings", "mine"));
    EXPECT_EQ(text_of("home/moved/settings"), "mine");
    EXPECT_EQ(text_of("home/.kel/settings"), "planted");
    std::string text;
    EXPECT_EQ(read_text(folder, "settings", 100, &text), RegularRead::Read);
    EXPECT_EQ(text, "mine");
}

// Files: read only when a regular file of the user's within the bound;
// written whole, 0600, by a new file taking the name. A link at the name
// is followed only when it is the user's, to a regular file of theirs:
// anything else is left as it is, and the refusal says why.
TEST_F(PrivateFolders, FilesAndTheLinksAtTheirNames) {
    make("kel", 0700);
    PrivateFolder folder;
    ASSERT_EQ(folder.open(path("kel"), ""), PrivateResult::Private);
    std::string text;
    PrivateRefusal why;
    EXPECT_EQ(read_text(folder, "none", 100, &text), RegularRead::Missing);
    EXPECT_FALSE(private_exists(folder, "none"));
    put("kel/old", "kept from before", 0644);
    EXPECT_EQ(read_text(folder, "old", 3, &text, &why), RegularRead::Refused) << "larger than the bound";
    EXPECT_EQ(why.kind, PrivateRefusal::TooLarge);
    EXPECT_EQ(read_text(folder, "old", 100, &text), RegularRead::Read);
    EXPECT_EQ(text, "kept from before");
    EXPECT_EQ(mode_of(path("kel/old")), 0600u) << "loses the bits of others once read";

    // The user's links to a file of theirs, by a path whole or relative
    // to the folder, through a second link: read and written through.
    make("dotfiles", 0755);
    put("dotfiles/target", "the target", 0644);
    ASSERT_EQ(symlink(path("dotfiles/target").c_str(), path("kel/whole").c_str()), 0);
    ASSERT_EQ(symlink("../dotfiles/target", path("kel/relative").c_str()), 0);
    ASSERT_EQ(symlink("relative", path("kel/twice").c_str()), 0);
    std::string last = "the target";
    for (const char* name : {"whole", "relative", "twice"}) {
        EXPECT_EQ(read_text(folder, name, 100, &text), RegularRead::Read) << name;
        EXPECT_EQ(text, last) << name;
        last = std::string("written through ") + name;
        EXPECT_TRUE(write_text(folder, name, last)) << name;
        struct stat st;
        EXPECT_TRUE(lstat(path(std::string("kel/") + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(text_of("dotfiles/target"), "written through twice");
    EXPECT_EQ(mode_of(path("dotfiles/target")), 0600u);

    // Links to no regular file, and no regular file: left as they are.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("kel/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("fifo").c_str(), path("kel/to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", path("kel/to-device").c_str()), 0);
    ASSERT_EQ(symlink(path("none").c_str(), path("kel/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", path("kel/loop").c_str()), 0);
    struct Refused {
        const char* name;
        PrivateRefusal::Kind kind;
        int error;
    };
    for (const Refused& r : {Refused{"fifo", PrivateRefusal::NotRegular, 0},
                             Refused{"to-fifo", PrivateRefusal::NotRegular, 0},
                             Refused{"to-device", PrivateRefusal::NotRegular, 0},
                             Refused{"dangling", PrivateRefusal::Failed, ENOENT},
                             Refused{"loop", PrivateRefusal::Failed, ELOOP}}) {
        EXPECT_EQ(read_text(folder, r.name, 100, &text, &why), RegularRead::Refused) << r.name;
        EXPECT_EQ(why.kind, r.kind) << r.name;
        EXPECT_EQ(why.error, r.error) << r.name;
        EXPECT_FALSE(write_text(folder, r.name, "new", &why)) << r.name;
        EXPECT_EQ(why.kind, r.kind) << r.name;
    }
    EXPECT_FALSE(private_exists(folder, "none"));
    struct stat st;
    EXPECT_TRUE(lstat(path("kel/to-device").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    // A second name of the file keeps the old bytes: the name is replaced.
    ASSERT_EQ(link(path("kel/old").c_str(), path("other-name").c_str()), 0);
    EXPECT_TRUE(write_text(folder, "old", "new bytes"));
    EXPECT_EQ(text_of("kel/old"), "new bytes");
    EXPECT_EQ(text_of("other-name"), "kept from before");
    EXPECT_TRUE(write_text(folder, "made", "fresh"));
    EXPECT_EQ(mode_of(path("kel/made")), 0600u);

    if (geteuid() != 0) return;  // another user's link and file need root
    ASSERT_EQ(symlink(path("dotfiles/target").c_str(), path("kel/their-link").c_str()), 0);
    ASSERT_EQ(lchown(path("kel/their-link").c_str(), 65534, 65534), 0);
    put("dotfiles/theirs", "theirs");
    ASSERT_EQ(chown(path("dotfiles/theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(path("dotfiles/theirs").c_str(), path("kel/to-theirs").c_str()), 0);
    for (const Refused& r : {Refused{"their-link", PrivateRefusal::LinkNotOwned, 0},
                             Refused{"to-theirs", PrivateRefusal::NotOwned, 0}}) {
        EXPECT_EQ(read_text(folder, r.name, 100, &text, &why), RegularRead::Refused) << r.name;
        EXPECT_EQ(why.kind, r.kind) << r.name;
        EXPECT_FALSE(write_text(folder, r.name, "new", &why)) << r.name;
    }
    EXPECT_EQ(text_of("dotfiles/theirs"), "theirs");
    EXPECT_EQ(text_of("dotfiles/target"), "written through twice");
}
