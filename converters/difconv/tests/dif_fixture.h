// Running the DIF driver through the conversion host for the tests.
#pragma once

#include <string>
#include <vector>

#include "convhost/host.h"

namespace diftest {

const convhost::Driver& driver();

// Lines joined with CR LF, each line ended by it.
std::string dif(const std::vector<std::string>& lines);
// The header the tests put before their data: TABLE, VECTORS, TUPLES, DATA.
std::string header();

struct Imported {
    CvtStatus status;
    std::vector<convhost::Token> tokens;
    convhost::Table table;
    // The tokens in a compact form: 'text' E1 0A E4 0C ...
    std::string shape() const;
};
Imported import(const std::string& bytes, convhost::HostOptions options = {});

struct Exported {
    CvtStatus status; // the first failing status of begin, tokens or finish
    std::string bytes;
};
Exported export_table(const convhost::Table& table);
Exported export_tokens(const std::vector<convhost::Token>& tokens);

} // namespace diftest
