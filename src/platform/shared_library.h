#pragma once
// A platform library opened on first use instead of at load time, so that a
// process which never needs it (a plain document never needs AES, text
// extraction never decodes an image) does not map, relocate and initialise
// it. Opening goes through the dynamic loader by the library's versioned
// name (the one the build found); a library or symbol that is missing gives
// an error text naming it, never a crash.
//
// `LibraryTable<Table>` is the usual way in: `Table` holds the entry points
// a caller needs, typed from the library's own declarations, and a
// `bool bind(SharedLibrary&)` that looks every one of them up. Keep the
// LibraryTable in a function-local static: the language then serialises its
// construction, so the library is opened and the table filled once, by the
// first thread that asks, and only read afterwards.
//
// Locking: a SharedLibrary or LibraryTable is built once and then only
// read. The library stays open for the life of the process.
#include <string>

namespace pagewren::platform {

class SharedLibrary {
 public:
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& soname() const { return soname_; }
    // Why opening or the first missing symbol failed; empty while all is well.
    const std::string& error() const { return error_; }

    // Sets `fn` to the library's function `name`; on failure leaves it null,
    // records the error and returns false.
    template <class Fn>
    bool bind(Fn*& fn, const char* name) {
        fn = reinterpret_cast<Fn*>(symbol(name));
        return fn != nullptr;
    }

 private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_;
    std::string error_;
};

// A library's function table, filled when the LibraryTable is built.
template <class Table>
class LibraryTable {
 public:
    explicit LibraryTable(const char* soname) : library_(soname) {
        if (table_.bind(library_)) return;
        error_ = library_.error().empty() ? library_.soname() + " could not be used" : library_.error();
        table_ = Table{};
    }
    LibraryTable(const LibraryTable&) = delete;
    LibraryTable& operator=(const LibraryTable&) = delete;

    // The filled table, or null when the library or one of its entry points
    // is missing (see error()).
    const Table* get() const { return error_.empty() ? &table_ : nullptr; }
    // Names the library and what was missing; empty when get() is not null.
    const std::string& error() const { return error_; }

 private:
    SharedLibrary library_;
    Table table_{};
    std::string error_;
};

}  // namespace pagewren::platform
