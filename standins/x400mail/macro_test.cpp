// The mail program's reading of command texts: quotes escaped with a backslash
// stay inside their string, so a string cannot close its command early.
#include <gtest/gtest.h>

#include "macro.h"

namespace {

TEST(MacroTest, CommandsAndArguments) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<x400::Command> want;
    } cases[] = {
        {"[Create_Message]", true, {{"Create_Message", {}}}},
        {"[Add_Subject(\"say \\\"hi\\\"\")]", true, {{"Add_Subject", {"say \"hi\""}}}},
        {"[Attach_File(\"C:\\tmp\\a.doc\",\"QL6\",1)]",
         true,
         {{"Attach_File", {"C:\\tmp\\a.doc", "QL6", "1"}}}},
        {"[Add_Recipient(\"\",\"a@b\")][Submit_Message(1,2)]",
         true,
         {{"Add_Recipient", {"", "a@b"}}, {"Submit_Message", {"1", "2"}}}},
        // Unescaped, a quote in a subject would end it and start a command of its own.
        {"[Add_Subject(\"x\")][Submit_Message(1,2)][Add_Subject(\"\")]",
         true,
         {{"Add_Subject", {"x"}}, {"Submit_Message", {"1", "2"}}, {"Add_Subject", {""}}}},
        {"[Add_Subject(\"x\\\")][Submit_Message(1,2)][Add_Subject(\\\"\")]",
         true,
         {{"Add_Subject", {"x\")][Submit_Message(1,2)][Add_Subject(\""}}}},
        {"[Add_Subject(\"open)]", false, {}},
        {"Create_Message", false, {}},
        {"[Submit_Message(1,2]", false, {}},
    };
    for (auto& c : cases) {
        std::vector<x400::Command> got;
        EXPECT_EQ(c.ok, x400::parse_commands(c.text, &got)) << c.text;
        ASSERT_EQ(c.want.size(), got.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.want[i].name, got[i].name) << c.text;
            EXPECT_EQ(c.want[i].args, got[i].args) << c.text;
        }
    }
}

} // namespace
