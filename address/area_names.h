// The memory areas a tag address names, indexed by the area index of
// TagAddress.areaFlags (1 to 25; index 0 stands for no area and never
// matches). The FINS area codes follow the same order, so it must not
// change. Header only: kelomr, which links no driver code, reads the same
// names and indexes.
#pragma once

#include <stdint.h>

enum {
    AREA_COUNT = 26,
    AREA_FIRST = 1,
    AREA_LAST = 25,
    AREA_DM = 1, // the only area of 32-bit items
    AREA_LR = 3,
    AREA_HR = 4,
    AREA_AR = 5,
    AREA_TS = 7,
};

inline constexpr char AREA_NAMES[AREA_COUNT][3] = {
    "  ", "DM", "IR", "LR", "HR", "AR", "IO", "TS", "TV", "EM", "E0", "E1", "E2",
    "E3", "E4", "E5", "E6", "E7", "E8", "E9", "EA", "EB", "EC", "ED", "EE", "EF",
};
