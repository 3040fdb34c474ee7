// Marker bytes inside keys, shared by the builders and the decoder.
#pragma once

#include <cstdint>

constexpr uint8_t KEY_VALUE_MARK = 0x1F;    // context, date, time and tmstamp keys
constexpr uint8_t KEY_PRESENCE_MARK = 0x1E; // field-presence keys
constexpr uint8_t KEY_SEPARATOR = 2;        // between compound components
constexpr uint8_t KEY_POST_MARK = 1;        // before the post part of a compound key
