/*
 * Logs the password file warning only when PasswordFileWarning gives non-empty text, and ends a
 * run that never reached its broker with a complaint and EXIT_UNAVAILABLE.
 */
#include "host/cli/broker_command.h"

#include "host/cli/exit_codes.h"
#include "host/mqtt/broker_login.h"

namespace kelomr {

void WarnIfOthersMayRead(LogView &log, const std::string &path) {
    const std::string warning = PasswordFileWarning(path);
    if (!warning.empty()) {
        log.Alert(warning);
    }
}

int NeverReached(const Options &options) {
    Complain("nothing was published: the broker " + options.broker +
             " was never reached (see above); start it, or correct --broker, --cafile, --username or "
             "--password-file");
    return EXIT_UNAVAILABLE;
}

} // namespace kelomr
