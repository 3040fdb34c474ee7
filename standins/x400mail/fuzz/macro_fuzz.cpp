// Command texts arrive from any DDE client: reading them must never fail hard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "macro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<x400::Command> commands;
    x400::parse_commands(std::string(reinterpret_cast<const char*>(data), size), &commands);
    return 0;
}
