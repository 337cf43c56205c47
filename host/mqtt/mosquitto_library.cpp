/*
 * Sets libmosquitto up once per process through a function-local static whose destructor cleans it
 * up at exit, and turns the library's result codes into text without its trailing full stops.
 */
#include "host/mqtt/mosquitto_library.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace kelomr {

namespace {

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
};

} // namespace

void UseMosquittoLibrary() {
    static Library library;
}

std::string WithoutStop(std::string text) {
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string MosquittoErrorText(int code) {
    return WithoutStop(code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code));
}

} // namespace kelomr
