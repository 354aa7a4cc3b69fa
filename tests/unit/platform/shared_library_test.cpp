#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace pagewren::platform {
namespace {

// A library opened on first use: a missing library or symbol is an error
// text naming it, and what is there binds.
TEST(SharedLibrary, MissingLibraryOrSymbolIsNamed) {
    SharedLibrary absent("libpagewren-absent.so.0");
    EXPECT_FALSE(absent.loaded());
    EXPECT_EQ(absent.error().rfind("libpagewren-absent.so.0 could not be loaded", 0), 0u) << absent.error();
    int (*fn)(int) = nullptr;
    EXPECT_FALSE(absent.bind(fn, "abs"));

    SharedLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.loaded()) << libc.error();
    ASSERT_TRUE(libc.bind(fn, "abs"));
    EXPECT_EQ(fn(-3), 3);
    EXPECT_TRUE(libc.error().empty());
    EXPECT_FALSE(libc.bind(fn, "pagewren_no_such_symbol"));
    EXPECT_EQ(libc.error(), "libc.so.6 lacks pagewren_no_such_symbol");
}

// Function tables as the codecs declare them: every entry bound, or the
// table unusable.
struct LibcTable {
    int (*absolute)(int) = nullptr;
    std::size_t (*length)(const char*) = nullptr;
    bool bind(SharedLibrary& lib) { return lib.bind(absolute, "abs") && lib.bind(length, "strlen"); }
};

struct PartlyMissingTable {
    int (*absolute)(int) = nullptr;
    int (*missing)(void) = nullptr;
    bool bind(SharedLibrary& lib) {
        return lib.bind(absolute, "abs") && lib.bind(missing, "pagewren_no_such_symbol");
    }
};

TEST(LibraryTable, FilledOnceOrNamesWhatIsMissing) {
    const LibraryTable<LibcTable> libc("libc.so.6");
    ASSERT_NE(libc.get(), nullptr) << libc.error();
    EXPECT_TRUE(libc.error().empty());
    EXPECT_EQ(libc.get()->absolute(-5), 5);
    EXPECT_EQ(libc.get()->length("four"), 4u);

    const LibraryTable<LibcTable> absent("libpagewren-absent.so.0");
    EXPECT_EQ(absent.get(), nullptr);
    EXPECT_EQ(absent.error().rfind("libpagewren-absent.so.0 could not be loaded", 0), 0u) << absent.error();

    // One missing entry point makes the whole table unusable: no caller is
    // left holding a half-filled table.
    const LibraryTable<PartlyMissingTable> partly("libc.so.6");
    EXPECT_EQ(partly.get(), nullptr);
    EXPECT_EQ(partly.error(), "libc.so.6 lacks pagewren_no_such_symbol");
}

}  // namespace
}  // namespace pagewren::platform
