#include "host/mqtt/network_thread.h"

#include <pthread.h>

#include <csignal>

namespace kelomr {

std::thread StartNetworkThread(std::function<void()> work) {
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // The new thread inherits the mask in force when it is made.
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    std::thread thread;
    try {
        thread = std::thread(std::move(work));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace kelomr
