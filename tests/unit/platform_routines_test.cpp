// The library routines that reach the platform: directories, existence,
// the system's description.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "library/platform_routines.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/platform/files.h"
#include "runtime/startup.h"
#include "runtime_fixture.h"

using namespace kel;

namespace {

// Each test boots the runtime and works in a fresh temporary directory. Its path ends in "/" so
// that names can be appended directly, and TearDown removes it with everything inside.
struct PlatformRoutines : ::testing::Test {
    std::string dir;
    void SetUp() override {
        runtime_boot();
        char name[] = "/tmp/kel_routines_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = std::string(name) + "/";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static Cell file(const std::string& path) {
        Cell c;
        return *string_make_utf8(&c, path, TYPE_FILE);
    }
    // The routine is called with a one-element argument array, and the result cell is copied out.
    template <class F> static Cell run(F fn, Cell arg) {
        Cell* args[1] = {&arg};
        return *fn(args, 1);
    }
    static Cell field(const Cell& object, const char* name) {
        Cell word;
        word_from_cstring(&word, name);
        return *object_get_field(&object, &word);
    }
};

}  // namespace

TEST_F(PlatformRoutines, DirectoriesAndExistence) {
    Cell sub = file(dir + "sub");
    GcRootCell keep(&sub);
    // exists? answers a logic value, with data1 0 for false.
    EXPECT_TRUE(run(lib_exists_q, sub).is(TYPE_LOGIC) && run(lib_exists_q, sub).data1 == 0);
    run(lib_create_dir, sub);
    EXPECT_EQ(run(lib_exists_q, sub).data1, 1u);
    EXPECT_EQ(test::raised([&] { run(lib_create_dir, sub); }), "no-create");
    // A missing parent directory fails with the same error id as an existing target.
    EXPECT_EQ(test::raised([&] { run(lib_create_dir, file(dir + "no/such")); }), "no-create");
    EXPECT_EQ(test::raised([&] { run(lib_set_current_dir, file(dir + "missing")); }), "cannot-open");
    // The working directory is saved and restored, so later tests see the one they started in.
    std::string before = files_current_dir();
    run(lib_set_current_dir, sub);
    // files_current_dir ends with "/", so the last four characters are "sub/".
    EXPECT_EQ(files_current_dir().substr(files_current_dir().size() - 4), "sub/");
    ASSERT_TRUE(files_change_dir(before));
}

TEST_F(PlatformRoutines, OsInfoDescribesTheKernel) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    Cell info = run(lib_os_info, Cell{TYPE_NONE, 0, 0, 0});
    GcRootCell keep(&info);
    ASSERT_TRUE(info.is(TYPE_OBJECT));
    Cell name = field(info, "name");
    EXPECT_EQ(string_to_utf8(&name), u.sysname);
    EXPECT_TRUE(field(info, "arch").is(TYPE_WORD));
    EXPECT_TRUE(field(info, "version").is(TYPE_TUPLE));
    EXPECT_TRUE(field(info, "build").is(TYPE_INTEGER));
    // "6.1.0-18-amd64" gives 6.1.0 and 18.
    std::string mold = test::mold(&info);
    std::string release = u.release;
    // find_first_not_of returns npos when the release has only digits and dots, and substr then
    // keeps the whole string.
    EXPECT_NE(mold.find("version: " + release.substr(0, release.find_first_not_of("0123456789."))), std::string::npos)
        << mold;
}
