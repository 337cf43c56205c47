#include "fins/item_address.h"

#include "fins/area_codes.h"

uint32_t WordsPerItem(int32_t areaFlags) {
    return (areaFlags & (FMT_FLOAT32 | FMT_BCD32)) != 0 ? 2 : 1;
}

int64_t WordAddressOf(const InstanceData *instance, const TagAddress &tag) {
    int32_t area = tag.areaFlags & AREA_INDEX_MASK;
    const uint16_t *offsets = instance->isCs1[tag.station] != 0 ? AREA_WORD_OFFSETS_CS1 : AREA_WORD_OFFSETS_CLASSIC;
    // A text item's word address is in bits 0 to 23 until it is unpacked.
    int64_t address = (tag.areaFlags & FMT_TEXT) != 0 ? (tag.address & 0xFFFFFF) : tag.address;
    return address * WordsPerItem(tag.areaFlags) + offsets[area];
}
