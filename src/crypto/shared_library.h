#pragma once
// A platform library opened on first use instead of at load time, so that a
// process which never needs it (a plain document never needs AES) does not
// map, relocate and initialise it. Opening goes through the dynamic loader
// by the library's versioned name (the one the build found); a library or
// symbol that is missing gives an error text naming it, never a crash.
//
// Locking: a SharedLibrary is built once (callers keep it in a function-local
// static, whose construction the language serialises) and then only read.
// The library stays open for the life of the process.
#include <string>

namespace pagewren::crypto {

class SharedLibrary {
 public:
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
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

}  // namespace pagewren::crypto
