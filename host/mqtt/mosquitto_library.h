// What every user of libmosquitto in kelomr needs: the library set up once
// per process, its error codes in words, and callbacks that let nothing
// escape into C.
#pragma once

#include <string>

namespace kelomr {

// Initialises the client library on first use; it is cleaned up at exit.
void UseMosquittoLibrary();

// The text of a libmosquitto result code (errno's for MOSQ_ERR_ERRNO),
// without the full stop the library ends it with.
std::string MosquittoErrorText(int code);

// The library's texts end in a full stop; ours go on after them.
std::string WithoutStop(std::string text);

// Runs `work` from a callback the library calls from C: an exception (out
// of memory) is dropped there, the event lost, the connection kept.
template <typename Work> void Guarded(Work work) noexcept {
    try {
        work();
    } catch (...) {
        // nothing may leave a C callback
    }
}

} // namespace kelomr
