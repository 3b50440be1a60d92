// Libraries opened on first use: a failed opening is said for what it is and
// tried again at the next call; only a success is kept.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/platform/shared_library.h"

extern "C" double kel_function_no_library_has(double);

#define KEL_TEST_COS(X) X(cos)
#define KEL_TEST_COS_AND_MISSING(X) X(cos) X(kel_function_no_library_has)
namespace kel {
// Named by a path relative to the current directory, which the test makes
// and fills step by step.
KEL_SHARED_LIBRARY(test_later, "./kel-later/libkel-later.so", KEL_TEST_COS)
KEL_SHARED_LIBRARY(test_without_function, "libm.so.6", KEL_TEST_COS_AND_MISSING)
}  // namespace kel

using namespace kel;

namespace {

// The file the C library's cos comes from.
std::string math_library_path() {
    Dl_info info{};
    double (*f)(double) = ::cos;
    if (!dladdr(reinterpret_cast<void*>(f), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Runs in a fresh directory of its own, the current one while it runs.
class InFreshDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/kel-lib-XXXXXX");
        dir_.assign(dir.begin(), dir.end());
        dir_.push_back(0);
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        ASSERT_EQ(chdir(dir_.data()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_), 0);
        std::string rm = std::string("rm -rf '") + dir_.data() + "'";
        (void)!std::system(rm.c_str());
    }
    char old_[PATH_MAX] = {};
    std::vector<char> dir_;
};

}  // namespace

using SharedLibraryOpening = InFreshDir;

TEST_F(SharedLibraryOpening, AFailureIsNamedAndTriedAgain) {
    std::string math = math_library_path();
    ASSERT_FALSE(math.empty());
    SharedLibraryFailure why;
    // Not there: said so, and asked again at the next call.
    EXPECT_EQ(test_later(&why), nullptr);
    EXPECT_EQ(why.cause, SharedLibraryFailure::NotInstalled);
    EXPECT_STREQ(why.reason, "./kel-later/libkel-later.so: not installed");
    // There, but no library: the loader's own reason, not "not installed".
    ASSERT_EQ(mkdir("kel-later", 0700), 0);
    std::ofstream("kel-later/libkel-later.so") << "not a library";
    why = {};
    EXPECT_EQ(test_later(&why), nullptr);
    EXPECT_EQ(why.cause, SharedLibraryFailure::Other);
    EXPECT_NE(std::string(why.reason).find("./kel-later/libkel-later.so: "), std::string::npos) << why.reason;
    EXPECT_EQ(std::string(why.reason).find("not installed"), std::string::npos) << why.reason;
    // The library in its place: opened, and kept from then on.
    copy_file(math, "kel-later/libkel-later.so");
    const test_later_functions* f = test_later(&why);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cos(0.0), 1.0);
    ASSERT_EQ(unlink("kel-later/libkel-later.so"), 0);
    EXPECT_EQ(test_later(), f);
}

TEST(SharedLibraryFunctions, AMissingFunctionIsNamed) {
    SharedLibraryFailure why;
    EXPECT_EQ(test_without_function(&why), nullptr);
    EXPECT_EQ(why.cause, SharedLibraryFailure::Other);
    EXPECT_STREQ(why.reason, "libm.so.6: no function kel_function_no_library_has");
}
