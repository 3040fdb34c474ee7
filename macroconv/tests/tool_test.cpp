// The macroconv program: translating from arguments and standard input, editing
// a database, importing its text form, its help, and a missing base library.
#include <fstream>
#include <sstream>
#include <string>

#include "testdb.h"

using namespace mctest;

namespace {

// Runs the built macroconv program through a shell and checks what it prints and its exit status.
// mc() joins standard error to the output and, when input is given, pipes it in with printf; the
// status is still the program's, as the last command of the pipe. Arguments are shell text, so
// each test quotes its own paths and commands. Every call is a separate process, so a database
// step sees earlier steps only through the file they saved. Status 1 stands for work that failed
// and 2 for an unknown db subcommand.
std::string mc(const std::string& args, int& status, const std::string& input = "") {
    std::string cmd = quote(tool()) + " " + args;
    if (!input.empty()) cmd = "printf '%s' " + quote(input) + " | " + cmd;
    return run(cmd + " 2>&1", status);
}

TEST(Tool, TranslatesArgumentsAndStandardInput) {
    TempDir dir;
    std::string db = quote(build_sample(dir));
    int status = 0;
    EXPECT_EQ(mc("translate " + db + " 'BEEP()' 'QUIT(1)'", status),
              "Sound.Beep()\nApplication.Close(1)\nApplication.Quit()\n");
    EXPECT_EQ(status, 0);
    // A failed command prints its error number in its place and the rest still run; one failure is
    // enough for status 1.
    EXPECT_EQ(mc("translate " + db + " 'BEEP()' 'NOPE()' 'OPEN(\"a\";0)' 'GOTO(x)'", status),
              "Sound.Beep()\nerror 2\nerror 3\nJump(x)\n");
    EXPECT_EQ(status, 1);
    // The blank line is skipped, indentation and the space before '(' are allowed, and the last
    // line needs no line end. ALIGN (2) counts from 0, so it picks the third item.
    EXPECT_EQ(mc("translate " + db, status, "COPY(\"a\";\"b\")\n\n  ALIGN (2)\nPRINT(2)"),
              "File.Copy(\"a\"; \"b\")\nParagraph.AlignRight()\nPrint.Document(2)\n");
    EXPECT_EQ(status, 0);
    std::string out = mc("translate " + quote(dir.file("missing/x.db")) + " 'BEEP()'", status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("cannot open database"), std::string::npos) << out;
}

TEST(Tool, EditsADatabaseAndCreatesItsFile) {
    TempDir dir;
    std::string db = quote(dir.file("new.db"));
    int status = 0;
    mc("db " + db + " set BEEP Templates Standard 'BEEP()'", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(dir.file("new.db")));
    mc("db " + db + " set BEEP Plain 1 'Sound.Beep()'", status);
    EXPECT_EQ(mc("db " + db + " list", status), "BEEP\n");
    EXPECT_EQ(mc("db " + db + " list beep", status), "Templates\nPlain\n");
    EXPECT_EQ(mc("db " + db + " list BEEP Plain", status), "1 = Sound.Beep()\n");
    EXPECT_EQ(mc("db " + db + " get BEEP Plain 1", status), "Sound.Beep()\n");
    EXPECT_EQ(status, 0);
    mc("db " + db + " get BEEP Plain 2", status);
    EXPECT_EQ(status, 1);
    mc("db " + db + " list NOPE", status);
    EXPECT_EQ(status, 1);
    mc("db " + db + " delete BEEP Plain 1", status);
    EXPECT_EQ(status, 0);
    mc("db " + db + " delete BEEP Plain 1", status);
    EXPECT_EQ(status, 1) << "already gone";
    // An emptied section prints nothing, while the missing group above made list fail.
    EXPECT_EQ(mc("db " + db + " list BEEP Plain", status), "");
    mc("db " + db + " delete BEEP", status);
    EXPECT_EQ(mc("db " + db + " list", status), "");
    mc("db " + db + " frobnicate", status);
    EXPECT_EQ(status, 2);
}

TEST(Tool, ImportRefusesAWrongDescriptionAndSavesNothing) {
    TempDir dir;
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"Standard = BEEP()\n", "line 1: item outside a section"},
        {"group BEEP\nsection Plain\njust words\n", "line 3:"},
        {"# ok\n\nsection Plain\n", "line 3: section outside a group"},
        {"group BEEP\nsection Plain\n = value\n", "line 3: item without a name"},
        {"group BEEP\nsection Plain\n" + std::string(120, 'n') + " = v\n", "line 3: not stored"},
    };
    for (const auto& c : cases) {
        std::string txt = dir.file("in.txt");
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the program reads it; each case overwrites the last.
        std::ofstream(txt) << c.text;
        int status = 0;
        std::string out = mc("db " + quote(dir.file("x.db")) + " import " + quote(txt), status);
        EXPECT_EQ(status, 1) << c.text;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Valid lines before the bad one leave no file either: a refused import does not create
        // the database.
        EXPECT_FALSE(fs::exists(dir.file("x.db"))) << c.text;
    }
    // Values keep their text after "= " exactly, '=' and trailing spaces included.
    std::string txt = dir.file("ok.txt");
    // The first '=' splits name from value, so this item is "A b" with "x = y  ". Indentation and
    // the CR are dropped, and "Empty =" gives an empty value.
    std::ofstream(txt) << "group G\r\n  section  Two words \r\n\tA b = x = y  \r\nEmpty =\n";
    int status = 0;
    mc("db " + quote(dir.file("x.db")) + " import " + quote(txt), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mc("db " + quote(dir.file("x.db")) + " list G 'Two words'", status),
              "A b = x = y  \nEmpty = \n");
}

TEST(Tool, HelpExamplesRunAsWritten) {
    int status = 0;
    std::string help = mc("--help", status);
    EXPECT_EQ(status, 0);
    // Each command is documented with an example.
    for (const char* cmd :
         {"translate DB", "db DB list", "db DB get", "db DB set", "db DB delete", "db DB import"})
        EXPECT_NE(help.find(cmd), std::string::npos) << cmd;
    TempDir dir;
    fs::create_directories(dir.path / "samples/macros");
    fs::copy_file(std::string(MACROCONV_SAMPLES_DIR) + "/macros.txt",
                  dir.path / "samples/macros/macros.txt");
    std::string sample = build_sample(dir);
    // The examples run from dir with relative paths, so the database and its text must sit under
    // samples/macros there; PATH below lets them call the program by its bare name.
    fs::rename(sample, dir.path / "samples/macros/macros.db");
    std::istringstream lines(help);
    std::string line;
    int examples = 0;
    while (std::getline(lines, line)) {
        size_t at = line.find("example: ");
        if (at == std::string::npos) continue;
        ++examples;
        std::string out =
            run("cd " + quote(dir.path.string()) + " && PATH=" + quote(bin_dir().string()) +
                    ":\"$PATH\" " + line.substr(at + 9) + " 2>&1",
                status);
        EXPECT_EQ(status, 0) << line << "\n" << out;
    }
    // Guards the loop above, which would pass silently if no line held "example: "; six matches
    // the number of commands looked for in the help.
    EXPECT_EQ(examples, 6);
}

TEST(Tool, WithoutTheBaseLibraryNothingOpens) {
    TempDir dir;
    for (const char* f : {"macroconv", "libmacroconv.so", "libplatform.so"})
        fs::copy_file(bin_dir() / f, dir.path / f);
    // build_sample runs the program in bin_dir, not the copy, so the database is complete and the
    // failure comes from the copied set alone.
    std::string db = build_sample(dir);
    int status = 0;
    std::string out =
        run(quote(dir.file("macroconv")) + " translate " + quote(db) + " 'BEEP()' 2>&1", status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("cannot open database"), std::string::npos) << out;
}

} // namespace
