/*
 * Maps a driver result code to an exit code: RC_OK gives 0, RC_ITEM_ERROR 1, any other value 2.
 */
#include "host/cli/exit_codes.h"

#include "driver/call_blocks.h"

namespace kelomr {

int ExitForResult(int resultCode) {
    switch (resultCode) {
    case RC_OK:
        return EXIT_ALL_GOOD;
    case RC_ITEM_ERROR:
        return EXIT_ITEM_ERROR;
    default:
        return EXIT_LINK_ERROR;
    }
}

} // namespace kelomr
