#include "address/address_tables.h"

const char *const ADDRESS_TEMPLATE[ADDRESS_LENGTH] = {
    "0123456789",             // station
    "0123456789",             //
    "IHLADTE",                // area
    "RCOMSV0123456789ABCDEF", //
    "0123456789",             // word address
    "0123456789",             //
    "0123456789",             //
    "0123456789",             //
    "0123456789",             //
    "01FBS ",                 // suffix
    "0123456789 ",            // bit units digit or text length
    "0123456789 ",            // text length
};
